// Whether a launcher file on disk may be installed or kept: byte for byte the carried image, or
// signed by the image's publisher and answering "--selfcheck" well. Every check works on a handle
// that refuses writers and deleters, and the proof keeps it, so the file checked is the file used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/crypto/crypto.h"
#include "platform/authenticode.h"
#include "platform/file.h"
#include "platform/process.h"
#include "setup/src/setup_result.h"

namespace norva::setup {

enum class LauncherProbeErrorKind { absent, invalid, unavailable };

struct LauncherProbeError {
  std::string message;
  LauncherProbeErrorKind kind = LauncherProbeErrorKind::unavailable;
  std::optional<uint32_t> hresult;  // only for a refused Authenticode verification
};

template <class T>
using ProbeResult = std::expected<T, LauncherProbeError>;

// The publisher identity: the signer's subject name and public key, both must match.
using PublisherIdentity = platform::AuthenticodeSigner;

struct LauncherProof {
  std::filesystem::path path;  // final path of the open handle
  std::string build;
  std::optional<PublisherIdentity> publisher;
  base::Sha256Digest sha256{};
  uint64_t size = 0;
  platform::File file;  // read access, sharing read only, opened without following links
};

struct LockedLauncher {
  std::filesystem::path path;
  platform::File file;
};

inline constexpr uint64_t kMaxLauncherBytes = 64ull * 1024 * 1024;
inline constexpr size_t kSelfcheckOutputLimit = 1024;
inline constexpr size_t kMaxBuildLength = 96;
inline constexpr std::string_view kSelfcheckPrefix = "norva-ambervoltic-launcher-selfcheck-ok ";

ProbeResult<LockedLauncher> open_locked_launcher(const std::filesystem::path& path);
ProbeResult<PublisherIdentity> read_authenticode_publisher(const std::filesystem::path& path, platform::File& file);
bool is_tolerable_trust_failure(const LauncherProbeError& error);
ProbeResult<std::string> run_launcher_selfcheck(const std::filesystem::path& path);
// Terminates, waits for and releases a self-check child; every run ends with it.
void stop_selfcheck_child(platform::StartedProcess& child);

ProbeResult<LauncherProof> verify_embedded_launcher(const std::filesystem::path& path,
                                                    std::span<const std::byte> image);
// verify_embedded_launcher with the carried image; only the message of an error.
SetupResult<LauncherProof> verify_embedded_payload(const std::filesystem::path& path, std::span<const std::byte> image);
ProbeResult<LauncherProof> verify_launcher_candidate(const std::filesystem::path& path, const LauncherProof& reference);

struct CandidateVerification {
  enum class Outcome { verified, rejected, failed };
  Outcome outcome = Outcome::rejected;
  std::optional<LauncherProof> proof;  // verified
  std::string message;                 // failed
};
CandidateVerification verify_candidate_file(const std::filesystem::path& path, const LauncherProof& reference);

struct LauncherVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  auto operator<=>(const LauncherVersion&) const = default;
};
SetupResult<LauncherVersion> parse_launcher_build(std::string_view identity);

// Consumes the proof: it comes back only when the file at `path` holds exactly `expected_bytes`
// and the proof's build is `expected_build`.
SetupResult<LauncherProof> check_activated_matches_proof(LauncherProof proof, std::string_view expected_build,
                                                         const std::filesystem::path& path,
                                                         std::span<const std::byte> expected_bytes);

std::string repair_start_error(const base::Error& system_error);

}  // namespace norva::setup
