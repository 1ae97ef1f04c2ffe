// The optional rendering engines a client package carries, the order in which backends are
// tried, and the executable and working folder that start the client for a backend.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "launcher/src/graphics/model/graphics_backend.h"
#include "launcher/src/state/launcher_state.h"

namespace norva::launcher {

inline constexpr std::string_view kUnsafeStatePath = "estado do launcher contem caminho inseguro";
inline constexpr std::string_view kActiveBuildIncomplete = "build ativa esta incompleta no disco";
inline constexpr std::string_view kAngleMissing = "o pacote ativo nao contem a variante interna ANGLE/D3D11 completa";
inline constexpr std::string_view kNativeD3d11Missing = "o pacote ativo nao contem o renderer D3D11 nativo completo";
inline constexpr std::string_view kSkiaMissing = "o pacote ativo nao contem o renderer Skia GPU completo";

// Each is false for an unsafe relative_dir and for any problem reading the package.
bool angle_package_complete(const std::filesystem::path& package_root, std::string_view relative_dir);
bool native_d3d11_package_complete(const std::filesystem::path& package_root, std::string_view relative_dir);
// Also needs the complete ANGLE/D3D11 package.
bool skia_package_complete(const std::filesystem::path& package_root, std::string_view relative_dir);

base::Result<void> check_active_build_on_disk(const std::filesystem::path& package_root, const InstalledBuild& build);

struct ClientExecutable {
  std::filesystem::path program;
  std::filesystem::path workingDirectory;
};

// Inside the runtime copy of `build`; whether the program exists there is left to the start.
base::Result<ClientExecutable> client_executable_for_backend(const std::filesystem::path& package_root,
                                                             const InstalledBuild& build, GraphicsBackend backend);

// dx12 first, then the engines' backends that are present, in a fixed order of its own.
std::vector<GraphicsBackend> boot_backend_order(bool angle_complete, bool native_complete, bool skia_complete);

}  // namespace norva::launcher
