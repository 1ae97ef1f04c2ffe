#include "launcher/src/boot/pending_activation.h"

#include <string>

#include "launcher/src/boot/boot_receipts.h"
#include "launcher/src/boot/boot_report.h"
#include "launcher/src/release/rolled_back_build.h"
#include "launcher/src/state/activation.h"
#include "platform/fs.h"

namespace norva::launcher {
namespace {

bool valid_boot_receipt(const std::filesystem::path& path, const PendingActivation& pending) {
  auto bytes = read_receipt_bytes(path);
  if (!bytes) return false;
  auto receipt = read_boot_receipt(*bytes);
  return receipt && receipt->schemaVersion == 1 && receipt->token == pending.bootToken &&
         receipt->buildId == pending.candidate.buildId && (!receipt->processId || *receipt->processId != 0);
}

bool keeps_pending(const std::filesystem::path& path, const PendingActivation& pending) {
  auto stop = read_boot_stop_receipt(path);
  if (!stop || stop->schemaVersion != 2 || stop->token != pending.bootToken ||
      stop->buildId != pending.candidate.buildId || stop->processId == 0)
    return false;
  return stop->outcome == "deferred" || stop->outcome == "cancelled" || stop->outcome == "incomplete" ||
         stop->outcome == "not-started";
}

base::Result<void> roll_back(StateJournal& journal, LauncherState& state, const PendingActivation& pending,
                             RollbackCause cause) {
  std::optional<InstalledBuild> previous = rollback_activation(state);
  note_rollback(state, pending, cause);
  if (auto persisted = persist_state(journal, state); !persisted) return persisted;
  write_boot_line(
      previous ? "ativacao anterior nao confirmou o boot; rollback para " + previous->buildId
               : std::string("a primeira build nao confirmou; retomando a configuracao sem rollback disponivel"));
  return {};
}

}  // namespace

base::Result<void> confirm_pending_activation(StateJournal& journal, LauncherState& state) {
  if (!state.pending) return {};
  const PendingActivation pending = *state.pending;
  const std::filesystem::path receipt = boot_receipt_path(journal.dir, pending.bootToken);

  if (valid_boot_receipt(receipt, pending)) {
    if (auto confirmed = confirm_activation(state); !confirmed) {
      // The active build no longer matches the candidate: roll back for good, so the next start
      // does not stop on the same divergence.
      state.pending = pending;
      if (auto rolled = roll_back(journal, state, pending, RollbackCause::diverged); !rolled) return rolled;
      return confirmed;
    }
    if (auto persisted = persist_state(journal, state); !persisted) return persisted;
    (void)platform::remove_file(receipt);
    return {};
  }
  if (keeps_pending(receipt, pending)) return {};
  // Nothing here says that the build failed: its boot may have ended with the launcher or the
  // machine. Only the same package ending so twice in a row is remembered as failed.
  return roll_back(journal, state, pending, RollbackCause::no_word_at_start);
}

}  // namespace norva::launcher
