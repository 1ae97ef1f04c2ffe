/*
 * Translates the chosen graphics backend into the environment variables the client is launched
 * with, and checks a package for its calibration marker. Each optional variable is either set or
 * removed, so a value left from an earlier backend or inherited from outside cannot mix with the
 * new choice.
 */
#include "launcher/src/boot/boot_backend_environment.h"

#include "launcher/src/boot/package_marker.h"

namespace norva::launcher {

void set_boot_backend_environment(LaunchEnvironment& environment, GraphicsBackend backend) {
  environment.remove("NORVA_GRAPHICS_CALIBRATION_GAMEPLAY_RECOVERY");
  environment.set("NORVA_GRAPHICS_BOOT_BACKEND", backend_name(backend));
  // Backends outside the list below fall back to "dx11" here, while NORVA_GRAPHICS_BOOT_BACKEND
  // keeps their own name.
  std::string_view wgpu = "dx11";
  if (backend == kBackendDx12 || backend == kBackendVulkan || backend == kBackendGl ||
      backend == kBackendNativeSkiaGpu)
    wgpu = backend_name(backend);
  environment.set("QUILLET_WGPU_BACKEND", wgpu);

  // At most one feature level applies; any other backend must clear it.
  if (backend == kBackendDx11Fl10_1) {
    environment.set("NORVA_ANGLE_FEATURE_LEVEL", "10_1");
  } else if (backend == kBackendDx11Fl10_0) {
    environment.set("NORVA_ANGLE_FEATURE_LEVEL", "10_0");
  } else {
    environment.remove("NORVA_ANGLE_FEATURE_LEVEL");
  }
  if (backend == kBackendDx11Efficient) {
    environment.set("NORVA_ANGLE_COLOR_MODE", "efficient");
  } else {
    environment.remove("NORVA_ANGLE_COLOR_MODE");
  }
  if (backend == kBackendNativeD3d11) {
    environment.set("NORVA_D3D11_PRIMITIVES", "complete");
  } else if (backend == kBackendNativeDirect2d) {
    environment.set("NORVA_D3D11_PRIMITIVES", "direct2d");
  } else {
    environment.remove("NORVA_D3D11_PRIMITIVES");
  }
}

bool package_declares_calibration_v11(const std::filesystem::path& package_root, std::string_view relative_dir) {
  return package_marker_present(package_root, relative_dir, "norva-graphics-calibration-v11");
}

}  // namespace norva::launcher
