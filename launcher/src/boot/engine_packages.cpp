/*
 * Decides which rendering packages of a client build are usable and which program starts the
 * client for a given backend. Each completeness test needs a marker file and a fixed list of
 * files, read from the build's folder under the package root. The program and working folder
 * handed out point into the runtime copy instead, so a launch depends on both places. The backend
 * order takes the completeness results as plain flags and touches no disk.
 */
#include "launcher/src/boot/engine_packages.h"

#include <array>
#include <span>

#include "base/files/safe_path.h"
#include "launcher/src/boot/package_marker.h"
#include "launcher/src/install/runtime.h"
#include "platform/path.h"

namespace norva::launcher {

namespace fs = std::filesystem;

namespace {

// These names serve both the completeness tests and the paths handed out, so the file tested and
// the file started keep the same name.
constexpr std::string_view kAngleDir = "angle-d3d11";
constexpr std::string_view kNativeDir = "native-d3d11";
constexpr std::string_view kAngleExe = "Tovrel-D3D11.exe";
constexpr std::string_view kNativeExe = "Tovrel-Native-D3D11.exe";

bool package_complete(const fs::path& package_root, std::string_view relative_dir, std::string_view id,
                      std::string_view sub_folder, std::span<const std::string_view> files) {
  if (!package_marker_present(package_root, relative_dir, id)) return false;
  const fs::path folder = base::join_relative(package_root, relative_dir) / platform::path_from_utf8(sub_folder);
  for (std::string_view name : files) {
    // One missing name makes the whole package incomplete, and a folder under a listed name does
    // not count as a file.
    if (!is_present_file(folder / platform::path_from_utf8(name))) return false;
  }
  return true;
}

}  // namespace

bool angle_package_complete(const fs::path& package_root, std::string_view relative_dir) {
  // The licence and provenance texts count like the program itself: without either one the package
  // is treated as absent.
  static constexpr std::array<std::string_view, 4> kFiles = {kAngleExe, "av_libGLESv2.dll", "ANGLE-LICENSE.txt",
                                                             "ANGLE-PROVENANCE.txt"};
  return package_complete(package_root, relative_dir, "norva-angle-d3d11-v1", kAngleDir, kFiles);
}

bool native_d3d11_package_complete(const fs::path& package_root, std::string_view relative_dir) {
  static constexpr std::array<std::string_view, 1> kFiles = {kNativeExe};
  return package_complete(package_root, relative_dir, "norva-native-d3d11-v1", kNativeDir, kFiles);
}

bool skia_package_complete(const fs::path& package_root, std::string_view relative_dir) {
  static constexpr std::array<std::string_view, 6> kFiles = {
      "norva_skia_gpu_runtime.dll", "msvcp140.dll",     "vcruntime140.dll",
      "vcruntime140_1.dll",         "SKIA-NOTICES.txt", "SKIA-PROVENANCE.json"};
  if (!package_marker_present(package_root, relative_dir, "norva-skia-gpu-v1")) return false;
  // The Skia files alone are not enough; a gap in the ANGLE package makes this one incomplete too.
  if (!angle_package_complete(package_root, relative_dir)) return false;
  return package_complete(package_root, relative_dir, "norva-skia-gpu-v1", "skia-gpu", kFiles);
}

base::Result<void> check_active_build_on_disk(const fs::path& package_root, const InstalledBuild& build) {
  // Both parts are tested before they are joined to the package root, so a path that climbs out of
  // it is refused without a look at the disk.
  if (!base::is_safe_relative_path(build.relativeDir) || !base::is_safe_relative_path(build.entrypoint))
    return base::fail(std::string(kUnsafeStatePath));
  const fs::path entry = base::join_relative(base::join_relative(package_root, build.relativeDir), build.entrypoint);
  if (!is_present_file(entry)) return base::fail(std::string(kActiveBuildIncomplete));
  return {};
}

base::Result<ClientExecutable> client_executable_for_backend(const fs::path& package_root,
                                                             const InstalledBuild& build, GraphicsBackend backend) {
  if (auto on_disk = check_active_build_on_disk(package_root, build); !on_disk)
    return std::unexpected(std::move(on_disk.error()));
  // The runtime copy is settled before any package test, so a copy of another build reports its
  // own error and not a missing package.
  auto runtime = runtime_dir_for_build(package_root, build);
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // The range relies on the four DX11 backends having consecutive values, 6 to 9; a backend
  // numbered between them would also start the ANGLE program.
  if (backend >= kBackendDx11 && backend <= kBackendDx11Fl10_0) {
    if (!angle_package_complete(package_root, build.relativeDir)) return base::fail(std::string(kAngleMissing));
    const fs::path folder = *runtime / platform::path_from_utf8(kAngleDir);
    return ClientExecutable{folder / platform::path_from_utf8(kAngleExe), folder};
  }
  if (backend == kBackendNativeD3d11 || backend == kBackendNativeDirect2d) {
    if (!native_d3d11_package_complete(package_root, build.relativeDir))
      return base::fail(std::string(kNativeD3d11Missing));
    const fs::path folder = *runtime / platform::path_from_utf8(kNativeDir);
    return ClientExecutable{folder / platform::path_from_utf8(kNativeExe), folder};
  }
  // Skia has no program of its own: once its package is complete it starts the build's entrypoint,
  // as DX12, Vulkan and GL do.
  if (backend == kBackendNativeSkiaGpu && !skia_package_complete(package_root, build.relativeDir))
    return base::fail(std::string(kSkiaMissing));
  return ClientExecutable{base::join_relative(*runtime, build.entrypoint), *runtime};
}

std::vector<GraphicsBackend> boot_backend_order(bool angle_complete, bool native_complete, bool skia_complete) {
  std::vector<GraphicsBackend> order{kBackendDx12};
  // The native backends go ahead of Vulkan and GL, and the ANGLE ones come last. With only the
  // native package the order is 0, 3, 4, 1, 2.
  if (native_complete) order.insert(order.end(), {kBackendNativeD3d11, kBackendNativeDirect2d});
  if (skia_complete) order.push_back(kBackendNativeSkiaGpu);
  order.insert(order.end(), {kBackendVulkan, kBackendGl});
  if (angle_complete) order.insert(order.end(), {kBackendDx11, kBackendDx11Efficient, kBackendDx11Fl10_1, kBackendDx11Fl10_0});
  return order;
}

}  // namespace norva::launcher
