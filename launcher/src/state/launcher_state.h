// The launcher's persistent state and the journal slot that holds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/record.h"
#include "launcher/src/state/signed_envelope.h"

namespace norva::launcher {

// Two builds are the same build when all four texts are byte-equal.
struct InstalledBuild {
  std::string version;
  std::string buildId;
  std::string relativeDir;  // under the client data root, forward slashes
  std::string entrypoint;
  bool operator==(const InstalledBuild&) const = default;
};
NORVA_RECORD(InstalledBuild, version, buildId, relativeDir, entrypoint);

struct PendingActivation {
  InstalledBuild candidate;
  std::optional<InstalledBuild> previous;  // active before the first unconfirmed activation
  std::string bootToken;
  // The SHA-256 of the package the candidate came from, as the signed decision offered it; what a
  // rollback remembers the candidate by.
  std::optional<std::string> packageSha256;
  // The digest of what the install wrote into the candidate's folder: a copy kept after a failed
  // first boot is booted again only while its folder still holds exactly that.
  std::optional<std::string> contentSha256;
  bool operator==(const PendingActivation&) const = default;
};
NORVA_RECORD(PendingActivation, candidate, previous, bootToken, packageSha256, contentSha256);
// Left out while absent, so an activation without them keeps the bytes (and the journal checksum)
// that launchers without the fields wrote and read.
NORVA_RECORD_OMIT_EMPTY(PendingActivation, packageSha256, contentSha256);
NORVA_RECORD_DEFAULTED(PendingActivation, packageSha256, contentSha256);

// A build whose boot failed and that was rolled back: not downloaded and booted again while the
// control plane keeps offering this same package.
struct RolledBackBuild {
  std::string buildId;
  std::string packageSha256;
  bool operator==(const RolledBackBuild&) const = default;
};
NORVA_RECORD(RolledBackBuild, buildId, packageSha256);

// The activation the latest rollback took out, kept until an activation is confirmed or a repair
// starts over. It tells a later start which build that rollback put back, where the copy of a
// first build that has nothing to go back to lies, and how often in a row the start-up settlement
// found this same package's boot ended without a word from it.
struct RolledBackActivation {
  InstalledBuild candidate;
  std::optional<InstalledBuild> previous;  // the build the rollback made active again
  std::optional<std::string> packageSha256;
  // Start-up rollbacks in a row of this build and package whose boot left no receipt (the launcher
  // or the machine died during it); 0 when the rollback had another cause.
  uint32_t startupRollbacks = 0;
  std::optional<std::string> contentSha256;  // as the activation had it
  bool operator==(const RolledBackActivation&) const = default;
};
NORVA_RECORD(RolledBackActivation, candidate, previous, packageSha256, startupRollbacks, contentSha256);
// Left out while absent: a rollback noted before the field existed reads as one without it.
NORVA_RECORD_OMIT_EMPTY(RolledBackActivation, contentSha256);
NORVA_RECORD_DEFAULTED(RolledBackActivation, contentSha256);

// What the install of the build confirmed last wrote into its folder (`inventory_sha256_hex`): when
// a boot of that build fails, its folder is checked against it, and a folder that no longer holds
// it is installed again.
struct ConfirmedContent {
  InstalledBuild build;
  std::string contentSha256;
  bool operator==(const ConfirmedContent&) const = default;
};
NORVA_RECORD(ConfirmedContent, build, contentSha256);

struct LauncherState {
  uint32_t schemaVersion = 1;
  std::string installationId;
  std::optional<InstalledBuild> active;
  std::optional<InstalledBuild> lastGood;
  std::optional<PendingActivation> pending;
  std::optional<SignedEnvelope> cachedDecision;
  std::optional<RolledBackBuild> rolledBackBuild;
  std::optional<RolledBackActivation> lastRollback;
  std::optional<ConfirmedContent> confirmedContent;
  bool operator==(const LauncherState&) const = default;
};
NORVA_RECORD(LauncherState, schemaVersion, installationId, active, lastGood, pending, cachedDecision, rolledBackBuild,
             lastRollback, confirmedContent);
// Left out while absent: such a state keeps the bytes, and so the checksum, of a state written
// before the fields existed, and an older state reads as nothing remembered.
NORVA_RECORD_OMIT_EMPTY(LauncherState, rolledBackBuild, lastRollback, confirmedContent);
NORVA_RECORD_DEFAULTED(LauncherState, rolledBackBuild, lastRollback, confirmedContent);

struct JournalRecord {
  uint32_t schemaVersion = 1;
  uint64_t generation = 0;
  LauncherState state;
  std::string checksum;  // SHA-256 hex of the state's compact serialization
  bool operator==(const JournalRecord&) const = default;
};
NORVA_RECORD(JournalRecord, schemaVersion, generation, state, checksum);

// Append the compact form; a state that would not read back (a text that is
// not UTF-8) is refused and nothing is appended.
base::Result<void> write_launcher_state(std::string& out, const LauncherState& state);
base::Result<void> write_installed_build(std::string& out, const InstalledBuild& build);

base::Result<LauncherState> read_launcher_state(std::string_view json);
base::Result<PendingActivation> read_pending_activation(std::string_view json);
base::Result<InstalledBuild> read_installed_build(std::string_view json);

}  // namespace norva::launcher
