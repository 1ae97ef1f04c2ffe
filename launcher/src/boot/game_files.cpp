/*
 * Runs prepare_runtime for the active build, drops its value on success, and passes a failure on
 * with a message for the user added as context.
 */
#include "launcher/src/boot/game_files.h"

#include "launcher/src/install/runtime.h"

namespace norva::launcher {

base::Result<void> prepare_game_files(const std::filesystem::path& package_root, const InstalledBuild& active) {
  auto runtime = prepare_runtime(package_root, active);
  if (!runtime)
    return std::unexpected(
        std::move(runtime.error())
            .context("nao foi possivel preparar os arquivos do jogo; feche o Tovrel e tente novamente"));
  return {};
}

}  // namespace norva::launcher
