// Graphics backend codes 0 to 9 and their ids.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "diagnostics/src/startup.h"

namespace norva::launcher {

using GraphicsBackend = uint8_t;
inline constexpr GraphicsBackend kBackendDx12 = 0, kBackendVulkan = 1, kBackendGl = 2, kBackendNativeD3d11 = 3,
                                 kBackendNativeDirect2d = 4, kBackendNativeSkiaGpu = 5, kBackendDx11 = 6,
                                 kBackendDx11Efficient = 7, kBackendDx11Fl10_1 = 8, kBackendDx11Fl10_0 = 9;

// The id of a code 0 to 9; "" for any other code.
inline std::string_view backend_name(GraphicsBackend backend) {
  return backend < diagnostics::kGraphicsBackendIds.size() ? diagnostics::kGraphicsBackendIds[backend]
                                                           : std::string_view();
}

inline std::optional<GraphicsBackend> backend_from_name(std::string_view name) {
  for (size_t k = 0; k < diagnostics::kGraphicsBackendIds.size(); ++k) {
    if (diagnostics::kGraphicsBackendIds[k] == name) return static_cast<GraphicsBackend>(k);
  }
  return std::nullopt;
}

}  // namespace norva::launcher
