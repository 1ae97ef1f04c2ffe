// The ten graphics backends: codes 0 to 9, names, preference ranks, engine
// numbers and the engine package each one needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace norva::launcher {

using GraphicsBackend = uint8_t;
inline constexpr GraphicsBackend kBackendDx12 = 0, kBackendVulkan = 1, kBackendGl = 2, kBackendNativeD3d11 = 3,
                                 kBackendNativeDirect2d = 4, kBackendNativeSkiaGpu = 5, kBackendDx11 = 6,
                                 kBackendDx11Efficient = 7, kBackendDx11Fl10_1 = 8, kBackendDx11Fl10_0 = 9;
inline constexpr GraphicsBackend kBackendCount = 10;
// Stands for "no backend" where a byte must hold an optional backend.
inline constexpr GraphicsBackend kBackendNone = 10;

enum class EnginePackage : uint8_t { none, native_d3d11, skia_gpu, angle_d3d11 };

// Exact, case-sensitive match against the ten names.
std::optional<GraphicsBackend> parse_backend_name(std::string_view text);
inline std::optional<GraphicsBackend> backend_from_name(std::string_view text) { return parse_backend_name(text); }

// Lookups for the codes 0 to 9; any other code has no name (""), rank or engine number.
std::string_view backend_name(GraphicsBackend backend);
std::optional<uint8_t> backend_preference_rank(GraphicsBackend backend);
std::optional<uint8_t> backend_engine_number(GraphicsBackend backend);
// The backend a renderer request or preference names by its engine number (1 to 10).
std::optional<GraphicsBackend> backend_of_engine_number(uint32_t engine_number);
EnginePackage backend_engine_package(GraphicsBackend backend);
// "norva-native-d3d11-v1", "norva-skia-gpu-v1", "norva-angle-d3d11-v1"; "" for none.
std::string_view engine_package_name(EnginePackage package);

// Which engine packages are complete, as the package checks found them.
struct EnginePackageFlags {
  bool angle = false;
  bool native_d3d11 = false;
  bool skia_gpu = false;
};
// Whether the backend's engine package (if it needs one) is complete.
bool backend_package_available(GraphicsBackend backend, EnginePackageFlags flags);

}  // namespace norva::launcher
