/*
 * Ends a boot in one of two ways: a confirmed attempt saves its profile and commits a pending
 * activation, and a failed one rolls that activation back and may start the previous build. Both
 * change the shared installation state in memory first and then persist it. Nothing that relies on
 * the new state, such as removing old versions or booting the previous build, happens before that
 * succeeds.
 */
#include "launcher/src/boot/boot_conclusion.h"

#include <string>

#include "diagnostics/src/startup.h"
#include "launcher/src/boot/boot_receipts.h"
#include "launcher/src/boot/boot_report.h"
#include "launcher/src/boot/client_boot.h"
#include "launcher/src/install/old_versions.h"
#include "launcher/src/release/rolled_back_build.h"
#include "launcher/src/state/activation.h"
#include "platform/fs.h"

namespace norva::launcher {

BootResult confirm_boot(BootState& boot) {
  const BootGraphicsCalls gfx = boot.gfx();
  // A profile that cannot be saved only produces a log line, because the game is already running
  // correctly with it.
  if (auto written = gfx.write_compatibility_marker(boot.launcherRoot, boot.build.buildId, boot.current); !written)
    write_boot_line("nao foi possivel guardar o perfil grafico recuperado: " + written.error().to_string());
  gfx.record_confirmed_graphics_boot(boot.launcherRoot, boot.build.buildId, boot.current);
  if (boot.pending) {
    if (auto confirmed = confirm_activation(*boot.state); !confirmed) return base::fail(std::move(confirmed.error()));
    if (auto persisted = persist_state(*boot.journal, *boot.state); !persisted)
      return base::fail(std::move(persisted.error()));
    // Comes after the state is stored, so old versions are still on disk if confirming or
    // persisting fails.
    remove_old_versions(boot.packageRoot, *boot.state);
  }
  (void)platform::remove_file(boot_receipt_path(boot.launcherRoot, boot.token));
  return BootEnd::confirmed;
}

BootResult give_up_boot(BootState& boot, std::optional<base::Error> cause) {
  // Puts the final message above the cause when there is one. The cause is moved out, so this may
  // run only once per call.
  auto ending = [&](std::string message) -> BootResult {
    if (!cause) return base::fail(std::move(message));
    return base::fail(std::move(*cause).context(std::move(message)));
  };
  const std::string code = "[" + boot.lastCode + "] ";
  if (!boot.pending) return ending(code + "o jogo nao confirmou nem o baseline grafico supervisionado");
  std::optional<InstalledBuild> previous = rollback_activation(*boot.state);
  note_rollback(*boot.state, *boot.pending, RollbackCause::failed_boot);
  if (auto persisted = persist_state(*boot.journal, *boot.state); !persisted)
    return base::fail(std::move(persisted.error()));
  // Needs both the caller's permission and a build to return to; otherwise the function ends with
  // one of the messages below.
  if (boot.allowRollbackBoot && previous) {
    diagnostics::set_startup_launch_rollback();
    write_boot_line(kRollbackLine);
    std::optional<GraphicsBootProfile> profile;
    // Without the marker the profile stays empty, and the previous build starts without a saved
    // one.
    if (package_declares_calibration_v11(boot.packageRoot, previous->relativeDir))
      profile = reusable_saved_boot_profile(boot.gfx(), boot.launcherRoot, previous->buildId);
    return run_client_boot(boot.packageRoot, *boot.journal, *boot.state, *previous, false, profile, boot.hidden,
                           *boot.graphics);
  }
  if (boot.state->lastGood)
    return ending(code + "nova build falhou; a ultima boa foi preservada, mas esta bloqueada e nao sera executada");
  return ending(code + "nova build falhou e nao existe versao anterior");
}

std::optional<GraphicsBootProfile> reusable_saved_boot_profile(const BootGraphicsCalls& graphics,
                                                               const std::filesystem::path& launcher_root,
                                                               std::string_view build_id) {
  // A missing marker, no profile for this build and a selection that cannot be reused all give the
  // same empty result.
  auto marker = graphics.load_setup_marker(launcher_root);
  if (!marker) return std::nullopt;
  auto profile = graphics.saved_boot_profile(*marker, build_id);
  if (!profile || !graphics.is_reusable_selection_state(*marker, *profile)) return std::nullopt;
  return profile;
}

}  // namespace norva::launcher
