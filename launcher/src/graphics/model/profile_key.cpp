/*
 * Turns key text into a backend and optional selector, and a boot profile back into text. Only
 * parsing validates: format_profile_key writes the selector unchecked, so a malformed one gives
 * text that parse_profile_key rejects.
 */
#include "launcher/src/graphics/model/profile_key.h"

#include "launcher/src/graphics/model/graphics_text.h"

namespace norva::launcher {

std::optional<ProfileKey> parse_profile_key(std::string_view text) {
  size_t at = text.find('@');
  // Without an "@", at is npos and substr takes the whole text.
  auto backend = parse_backend_name(text.substr(0, at));
  if (!backend) return std::nullopt;
  if (at == std::string_view::npos) return ProfileKey{*backend, std::nullopt};
  std::string_view selector = text.substr(at + 1);
  if (!is_adapter_selector_text(selector)) return std::nullopt;
  return ProfileKey{*backend, std::string(selector)};
}

std::string format_profile_key(const GraphicsBootProfile& profile) {
  if (profile.software) return std::string(kSoftwareProfileKey);
  std::string text(backend_name(profile.backend));
  if (profile.adapterSelector) text.append("@").append(*profile.adapterSelector);
  return text;
}

}  // namespace norva::launcher
