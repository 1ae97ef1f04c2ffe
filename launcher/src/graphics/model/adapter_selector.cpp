/*
 * Extracts the LUID digits from a native backend's selector and hashes a backend and selector into
 * a short key.
 */
#include "launcher/src/graphics/model/adapter_selector.h"

#include "base/text/text.h"
#include "base/text/text_hash.h"

namespace norva::launcher {

std::optional<std::string_view> parse_adapter_luid(GraphicsBackend backend, std::string_view selector) {
  std::string_view prefix;
  if (backend == kBackendNativeD3d11 || backend == kBackendNativeDirect2d) {
    prefix = "dxgi-luid-";
  } else if (backend == kBackendNativeSkiaGpu) {
    prefix = "skia-gpu:";
  } else {
    return std::nullopt;
  }
  if (!selector.starts_with(prefix)) return std::nullopt;
  // The digits remain a view into the caller's selector and must not outlive it.
  std::string_view digits = selector.substr(prefix.size());
  if (!base::is_ascii_hex(digits, 16)) return std::nullopt;
  return digits;
}

std::string adapter_key(std::string_view backend_id, std::string_view selector) {
  std::string text;
  // The extra 1 is for the colon, so the text is built with one allocation at most.
  text.reserve(backend_id.size() + 1 + selector.size());
  text.append(backend_id).append(":").append(selector);
  return base::fnv1a64_hex(text);
}

}  // namespace norva::launcher
