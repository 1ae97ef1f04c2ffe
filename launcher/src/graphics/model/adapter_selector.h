// What a selector tells about its adapter: the LUID digits of the native
// backends' selectors and the adapter key of a backend and selector.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "launcher/src/graphics/model/graphics_backend.h"

namespace norva::launcher {

// The 16 hex digits (either case, as written) of "dxgi-luid-<16 hex>" for
// native-d3d11 and native-direct2d, or of "skia-gpu:<16 hex>" for
// native-skia-gpu; none for any other backend or selector.
std::optional<std::string_view> parse_adapter_luid(GraphicsBackend backend, std::string_view selector);

// FNV-1a 64 of "<backend id>:<selector>" as 16 lowercase hex digits.
std::string adapter_key(std::string_view backend_id, std::string_view selector);

}  // namespace norva::launcher
