/*
 * Puts the newest verified launcher at the installed name, be it the image this setup carries or a
 * copy already in the folder. install_launcher verifies the image as a reference, inspects four
 * slots (0 installed, 1 older copy, 2 rollback, 3 staged), picks a source, stages it, moves it
 * into place, then verifies and registers it, rolling back if that last part fails. A
 * LauncherProof keeps its file open, so it has to be dropped before that file is moved or deleted;
 * much of the order below follows from this. install_transaction wraps it all in the lock and the
 * window.
 */
#include "setup/src/setup_transaction_install.h"

#include <cstring>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/standard_output.h"
#include "setup/src/setup_transaction_files.h"

namespace norva::setup {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kClientProfile = "norva-ambervoltic-beta";

// Returned both when the installed launcher stays and when a new one was activated. The caller
// reads just the path, but holding the whole struct keeps the verified file open across the start.
struct ActivatedLauncher {
  fs::path path;
  LauncherProof proof;  // held until the launcher has been started
};

// A view, not a copy: the string must outlive the span and stay unchanged while it is used.
std::span<const std::byte> bytes_of(const std::string& text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

base::Sha256Digest digest_of(std::span<const std::byte> bytes) {
  base::Sha256 hasher;
  hasher.update(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  return hasher.finish();
}

void report_ignored_copy(const fs::path& path, const std::string& message) {
  (void)platform::write_standard_error(std::string(kProductName) + " Setup: copia do launcher ignorada (" +
                                       platform::path_to_utf8(path) + "): " + message + "\n");
}

// A whole launcher file read by path, never through a link.
base::Result<std::string> read_launcher_file(const fs::path& path) {
  // Others may read the file meanwhile, but on Windows cannot open it for writing or deletion
  // until this handle closes.
  auto file = platform::File::open(
      path, {.access = platform::FileAccess::read, .share_read = true, .share_write = false, .share_delete = false});
  if (!file) return std::unexpected(std::move(file.error()));
  // Bounds the memory used: the one byte past the limit is enough to show that a file is too
  // large.
  return file->read_up_to(kMaxLauncherBytes + 1);
}

std::string keep_previous_error(const std::string& cause) {
  return "nao foi possivel guardar o launcher anterior: " + cause;
}

// The verified installed launcher copied, flushed and checked at ".launcher.rollback.exe", so the
// activation below can replace it in one move and never leave the launcher's name empty. The copy
// is read through the proof's handle, so it is the file that was verified.
SetupResult<> keep_rollback_copy(LauncherProof& installed_proof, const fs::path& rollback) {
  // Earlier use of the handle may have left its position anywhere, and a copy begun there would
  // miss the start of the file.
  if (auto rewound = installed_proof.file.seek(0); !rewound)
    return setup_fail(keep_previous_error(system_error_text(rewound.error())));
  auto bytes = installed_proof.file.read_up_to(kMaxLauncherBytes + 1);
  if (!bytes) return setup_fail(keep_previous_error(system_error_text(bytes.error())));
  if (bytes->size() > kMaxLauncherBytes) return setup_fail(keep_previous_error("launcher grande demais"));
  const base::Sha256Digest digest = digest_of(bytes_of(*bytes));
  // Compares what was just read with what the proof recorded, so a file changed since its
  // verification is not kept as the rollback.
  if (installed_proof.size != bytes->size() || installed_proof.sha256 != digest)
    return setup_fail("copia do launcher anterior diverge");
  if (auto written = write_launcher_payload(rollback, bytes_of(*bytes)); !written) return written;
  // Read back by path, so the comparison covers what reached the file and not the buffer it was
  // written from.
  auto copied = read_launcher_file(rollback);
  if (!copied) return setup_fail(keep_previous_error(system_error_text(copied.error())));
  if (copied->size() != bytes->size() || digest_of(bytes_of(*copied)) != digest)
    return setup_fail("copia do launcher anterior diverge");
  return {};
}

// An installed file that failed verification (damaged, too large, unreadable) is moved aside as
// it is, which works for any plain file, and the staged launcher moved into its place; a failed
// second move puts it back.
SetupResult<> activate_over_unverified(const fs::path& staged, const fs::path& installed, const fs::path& rollback) {
  // The caller has already cleared the rollback name. From this move until the next one succeeds,
  // no file has the installed name.
  if (auto aside = swap_launcher(installed, rollback); !aside) return aside;
  // The move back runs while the message is built, so the text can carry both the first error and
  // the outcome of the recovery.
  if (auto moved = swap_launcher(staged, installed); !moved)
    return setup_fail(recovery_pending_message(moved.error(), swap_launcher(rollback, installed)));
  return {};
}

// One replacing move of the staged launcher onto the installed one.
SetupResult<> replace_installed_launcher(const fs::path& staged, const fs::path& installed) {
  // Both names are checked again right before the move, as the earlier checks may be out of date.
  // The staged file must be there; for the installed one, present and absent are both accepted and
  // only an error stops the move.
  auto source = check_safe_file(staged);
  if (!source) return std::unexpected(std::move(source.error()));
  if (*source == SafeFileState::absent) return setup_fail("estado dos arquivos mudou durante a troca do launcher");
  if (auto target = check_safe_file(installed); !target) return std::unexpected(std::move(target.error()));
  if (auto moved = platform::move_replace(staged, installed); !moved)
    return setup_fail("nao foi possivel trocar o launcher: " + system_error_text(moved.error()));
  return {};
}

// Verifies the launcher again at its final path, matches it to the build and bytes expected, then
// registers it. As finish_install runs in here, a failed shortcut or registry write reaches the
// caller like a failed verification and leads to the same rollback.
SetupResult<LauncherProof> verify_activated_launcher(InstallContext& context, const LauncherProof& reference,
                                                     std::string_view expected_build,
                                                     std::span<const std::byte> expected_bytes,
                                                     const fs::path& installed) {
  auto proof = verify_launcher_candidate(installed, reference);
  if (!proof) {
    // An unavailable check passes on its own message; another failure gets the fixed text.
    if (proof.error().kind == LauncherProbeErrorKind::unavailable) return setup_fail(std::move(proof.error().message));
    return setup_fail("launcher ativado reprovou na verificacao");
  }
  auto matched = check_activated_matches_proof(std::move(*proof), expected_build, installed, expected_bytes);
  if (!matched) return matched;
  if (auto finished = finish_install(context, installed, *matched); !finished)
    return std::unexpected(std::move(finished.error()));
  return matched;
}

// Closes the files but leaves each slot's path, exists, verified and version readable, which
// settle_launcher_copies relies on.
void drop_proofs(std::array<LauncherCandidate, 4>& slots) {
  for (auto& slot : slots) slot.proof.reset();
}

// The replaced launcher at ".launcher.rollback.exe" becomes the kept older copy, or goes.
void settle_launcher_copies(std::array<LauncherCandidate, 4>& slots, const fs::path& folder) {
  // With an installed launcher, the rollback name now holds that one. Without it, a rollback file
  // found at the start, as a broken run can leave, counts as the old launcher.
  const LauncherCandidate& old = slots[0].exists ? slots[0] : slots[2];
  const bool had_old = slots[0].exists || slots[2].exists;
  const LauncherCandidate& previous = slots[1];
  drop_proofs(slots);
  bool promote = true;
  // A verified older copy gives way only to a verified, newer launcher: with 1.2.0 kept, a
  // replaced 1.3.0 takes its place, while a replaced 1.2.0 or an unverified one is dropped. An
  // unverified older copy gives way to whatever was replaced. With no older copy, the replaced one
  // is kept.
  if (previous.exists) promote = previous.verified ? (old.verified && previous.version < old.version) : had_old;
  const fs::path rollback = folder / kCandidateNames[2];
  if (!promote) {
    (void)remove_setup_temp_file(rollback);
    return;
  }
  // Nothing was found at either name, so the rollback name has no file to promote.
  if (!had_old) return;
  // The older copy's name is cleared before the move. If that fails, the rollback file stays where
  // it is and the next install inspects it as slot 2.
  if (remove_setup_temp_file(previous.path)) (void)swap_launcher(rollback, previous.path);
}

SetupResult<std::string> read_candidate_source(const fs::path& path) {
  auto bytes = read_launcher_file(path);
  if (!bytes) return setup_fail(launcher_copy_error(bytes.error()));
  return std::move(*bytes);
}

// The index ties each slot to its name in kCandidateNames, and the rest of the code counts on that
// order. A copy that fails verification just fills its slot as unverified, but a name that fails
// the file check ends the install. The proofs of all verified copies are held open together.
SetupResult<std::array<LauncherCandidate, 4>> inspect_launcher_slots(const fs::path& folder,
                                                                     const LauncherProof& reference) {
  std::array<LauncherCandidate, 4> slots;
  for (size_t i = 0; i < slots.size(); ++i) {
    auto candidate = inspect_launcher_candidate(folder / kCandidateNames[i], reference);
    if (!candidate) return std::unexpected(std::move(candidate.error()));
    slots[i] = std::move(*candidate);
  }
  return slots;
}

// The installed launcher is the one to run: it stays, and the other copies go.
SetupResult<ActivatedLauncher> keep_installed_launcher(InstallContext& context,
                                                       std::array<LauncherCandidate, 4>& slots) {
  const fs::path installed = slots[0].path;
  // Runs although the launcher itself is unchanged, so the uninstaller, shortcut and registry
  // entries are written afresh. It comes before the clean-up, so a failure here leaves the other
  // copies in place.
  if (auto finished = finish_install(context, installed, *slots[0].proof); !finished)
    return std::unexpected(std::move(finished.error()));
  for (size_t i = 1; i < slots.size(); ++i) {
    // The proof holds the file open, so it goes before the removal. A copy that cannot be removed
    // does not fail the install.
    slots[i].proof.reset();
    (void)remove_setup_temp_file(slots[i].path);
  }
  return ActivatedLauncher{installed, std::move(*slots[0].proof)};
}

// The chosen source written at the staging name and verified there (a chosen staged copy already
// is), then matched against the build and bytes it must be.
SetupResult<LauncherProof> stage_launcher(std::array<LauncherCandidate, 4>& slots, std::optional<size_t> chosen,
                                          const LauncherProof& reference, std::span<const std::byte> image,
                                          std::span<const std::byte> source, std::string_view expected_build) {
  const fs::path staged_path = slots[3].path;
  std::optional<LauncherProof> staged;
  // An empty optional does not equal 3, so the image takes the other branch. A chosen staged copy
  // keeps the proof it got during inspection and is not written again.
  if (chosen == 3) {
    staged = std::move(slots[3].proof);
  } else {
    // The old staged file is closed and removed to free the name; the source bytes are already in
    // memory, so no copy still needed is lost.
    slots[3].proof.reset();
    if (auto removed = remove_setup_temp_file(staged_path); !removed)
      return std::unexpected(std::move(removed.error()));
    if (auto written = write_launcher_payload(staged_path, source); !written)
      return std::unexpected(std::move(written.error()));
    // No choice means the setup's own image, checked as the payload was. A copy from the folder is
    // instead checked against the reference.
    if (!chosen) {
      auto proof = verify_embedded_payload(staged_path, image);
      if (!proof) return std::unexpected(std::move(proof.error()));
      staged = std::move(*proof);
    } else {
      auto verification = verify_candidate_file(staged_path, reference);
      if (verification.outcome == CandidateVerification::Outcome::rejected)
        return setup_fail("copia do launcher verificado foi recusada");
      if (verification.outcome == CandidateVerification::Outcome::failed)
        return setup_fail(std::move(verification.message));
      staged = std::move(verification.proof);
    }
  }
  // Runs for the reused staged copy too, so a file that no longer has the bytes read from it is
  // stopped here, before the installed launcher is touched.
  return check_activated_matches_proof(std::move(*staged), expected_build, staged_path, source);
}

// The staged launcher moved into the installed one's place; the installed one, if any, is kept at
// the rollback name first. Each proof is let go before the move of its file.
SetupResult<> activate_staged_launcher(std::array<LauncherCandidate, 4>& slots, std::optional<LauncherProof> staged) {
  const fs::path staged_path = slots[3].path;
  const fs::path installed = slots[0].path;
  const fs::path rollback = slots[2].path;
  if (slots[0].exists) {
    // Frees the rollback name. Even if slot 2 was the chosen source, its bytes are in the staged
    // file by now.
    slots[2].proof.reset();
    if (auto removed = remove_setup_temp_file(rollback); !removed) return std::unexpected(std::move(removed.error()));
    // A file without a proof is there but unverified, so it is moved aside as it is instead of
    // being read and copied.
    if (!slots[0].proof) {
      staged.reset();
      if (auto moved = activate_over_unverified(staged_path, installed, rollback); !moved)
        return std::unexpected(std::move(moved.error()));
    } else {
      // The staged proof is still held here, and a failed copy returns with the installed launcher
      // untouched.
      if (auto kept = keep_rollback_copy(*slots[0].proof, rollback); !kept)
        return std::unexpected(std::move(kept.error()));
      // Both files are closed just before the replacing move, which needs to rename one over the
      // other.
      slots[0].proof.reset();
      staged.reset();
      // A failed replacing move leaves the installed launcher as it was: nothing to undo.
      if (auto replaced = replace_installed_launcher(staged_path, installed); !replaced)
        return std::unexpected(std::move(replaced.error()));
    }
  } else {
    // A first install has nothing at the installed name, so there is nothing to move back and the
    // recovery outcome is left empty.
    staged.reset();
    if (auto moved = swap_launcher(staged_path, installed); !moved)
      return setup_fail(recovery_pending_message(moved.error(), {}));
  }
  return {};
}

SetupResult<ActivatedLauncher> install_launcher(InstallContext& context, std::span<const std::byte> image) {
  const fs::path folder = context.layout.install_folder;
  if (auto prepared = prepare_install_folder(folder, kCandidateNames[0]); !prepared)
    return std::unexpected(std::move(prepared.error()));
  const fs::path payload = folder / ".launcher.payload.exe";
  // A leftover payload from a broken run goes first, so the image is written to a free name.
  if (auto removed = remove_setup_temp_file(payload); !removed) return std::unexpected(std::move(removed.error()));
  // Declared before every proof, so it goes last: the payload can only be deleted once closed.
  auto payload_guard = remove_payload_on_drop(payload);
  if (auto written = write_launcher_payload(payload, image); !written)
    return std::unexpected(std::move(written.error()));
  // The proof of the setup's own image is what the other copies are verified against, so nothing
  // in the folder is judged before it exists.
  auto reference = verify_embedded_payload(payload, image);
  if (!reference) return std::unexpected(std::move(reference.error()));
  auto embedded_version = parse_launcher_build(reference->build);
  if (!embedded_version) return std::unexpected(std::move(embedded_version.error()));

  auto inspected = inspect_launcher_slots(folder, *reference);
  if (!inspected) return std::unexpected(std::move(inspected.error()));
  std::array<LauncherCandidate, 4>& slots = *inspected;
  // Empty means the image is installed; a number is the slot whose copy is at least as new.
  const auto chosen = choose_launcher_source(slots, *embedded_version);
  if (chosen == 0) return keep_installed_launcher(context, slots);

  std::string expected_build = reference->build;
  std::string copied_source;
  std::span<const std::byte> source = image;
  if (chosen) {
    // From here on the build and the bytes must be those of the chosen copy and not of the image,
    // or the later matches would fail.
    expected_build = slots[*chosen].proof->build;
    // Read into memory now, because staging and activation remove or replace files in these slots.
    auto bytes = read_candidate_source(slots[*chosen].path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    copied_source = std::move(*bytes);
    // The view points into copied_source, which is declared outside this block so that it lives
    // until the activated file has been compared with it.
    source = bytes_of(copied_source);
  }

  auto staged = stage_launcher(slots, chosen, *reference, image, source, expected_build);
  if (!staged) return std::unexpected(std::move(staged.error()));
  const bool had_installed = slots[0].exists;
  if (auto moved = activate_staged_launcher(slots, std::move(*staged)); !moved)
    return std::unexpected(std::move(moved.error()));

  const fs::path installed = slots[0].path;
  const fs::path staged_path = slots[3].path;
  const fs::path rollback = slots[2].path;
  auto activated = verify_activated_launcher(context, *reference, expected_build, source, installed);
  if (!activated) {
    // The rollback moves files, so the proofs still held in the slots are closed first.
    drop_proofs(slots);
    auto outcome = activate_launcher(installed, staged_path, rollback, had_installed);
    // Undone on a first install only. Where a launcher was there before, it has the same path, so
    // the shortcut and the entries still point at the right name.
    if (!had_installed) undo_install_registration(context);
    return setup_fail(recovery_pending_message(activated.error(), outcome));
  }
  // Reached only after verification and registration, so the replaced launcher stays at the
  // rollback name for as long as a rollback could need it.
  settle_launcher_copies(slots, folder);
  return ActivatedLauncher{installed, std::move(*activated)};
}

}  // namespace

std::string launcher_copy_error(const base::Error& system_error) {
  return "nao foi possivel copiar o launcher verificado: " + system_error_text(system_error);
}

// An error is returned only when the path itself fails the file check. An absent file gives an
// empty candidate with its path, and a file that fails verification gives one that exists but is
// unverified, so a damaged copy does not stop the install.
SetupResult<LauncherCandidate> inspect_launcher_candidate(const fs::path& path, const LauncherProof& reference) {
  auto state = check_safe_file(path);
  if (!state) return std::unexpected(std::move(state.error()));
  LauncherCandidate candidate;
  candidate.path = path;
  if (*state == SafeFileState::absent) return candidate;
  candidate.exists = true;
  auto proof = verify_launcher_candidate(path, reference);
  if (!proof) {
    if (proof.error().kind == LauncherProbeErrorKind::unavailable) report_ignored_copy(path, proof.error().message);
    return candidate;
  }
  auto version = parse_launcher_build(proof->build);
  // A build without a readable version cannot be ranked, so the copy counts as unverified and its
  // proof is dropped on return.
  if (!version) {
    report_ignored_copy(path, version.error());
    return candidate;
  }
  // These three are set together: a verified candidate has a version and a proof, and
  // install_launcher reads the proof of the chosen slot without checking.
  candidate.verified = true;
  candidate.version = *version;
  candidate.proof = std::move(*proof);
  return candidate;
}

// Starts from the image's version and returns nothing if no copy beats or ties it. With image
// 1.2.0 and installed 1.2.0 the result is 0, and an installed 1.3.0 also stays. With installed
// 1.1.0 and 1.2.0 in slots 1 and 3 it is 1; with 1.3.0 in slot 2 it is 2.
std::optional<size_t> choose_launcher_source(const std::array<LauncherCandidate, 4>& slots,
                                             const LauncherVersion& embedded) {
  LauncherVersion best = embedded;
  std::optional<size_t> chosen;
  // The installed launcher wins a tie with the image; later copies only a tie nobody has won yet.
  if (slots[0].verified && slots[0].version >= best) {
    chosen = 0;
    best = slots[0].version;
  }
  for (size_t i = 1; i < slots.size(); ++i) {
    if (!slots[i].verified) continue;
    if (slots[i].version > best || (slots[i].version == best && !chosen)) {
      chosen = i;
      best = slots[i].version;
    }
  }
  return chosen;
}

SetupResult<> install_transaction(const InstallLayout& layout, std::span<const std::byte> launcher_image,
                                  const SetupServices& services) {
  // The context refers to the layout and the services without copying them, so both must outlive
  // this call. The lock and the window start unset and stay so in sandbox mode, where no launcher
  // is started either.
  InstallContext context{layout, services, std::nullopt, std::nullopt};
  if (!layout.sandbox) {
    // Taken before the window opens and before any file is touched. An early return lets the
    // context release it.
    auto lock = acquire_install_locks(kClientProfile);
    if (!lock) return std::unexpected(std::move(lock.error()));
    context.lock = std::move(*lock);
    context.window = shared::start_progress_window(kProductName, "Instalando...", false);
    show_install_step(context, "Verificando o launcher...", 15, 450ms);
  }
  auto activated = install_launcher(context, launcher_image);
  if (!activated) return std::unexpected(std::move(activated.error()));
  // The activated launcher's proof is still alive here, so the verified file stays open until the
  // start has been made. The closing messages are printed only if that succeeds.
  if (auto started = start_installed_launcher(context, activated->path); !started) return started;
  (void)platform::write_standard_output(std::string(kProductName) + " instalado em " +
                                        platform::path_to_utf8(layout.install_folder) + "\n");
  (void)platform::write_standard_output(
      "Atalho criado: " + platform::path_to_utf8(shortcut_path_in(layout.desktop_folder)) + "\n");
  return {};
}

}  // namespace norva::setup
