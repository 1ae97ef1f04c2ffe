/*
 * Locks a launcher file, compares or hashes it, looks up its signer and runs its self-check, then
 * passes the still-open handle on inside the proof. The proof of the carried image serves as the
 * reference by which other launcher files on disk are judged. Both verifications start the program
 * only after its bytes or its signer have been accepted. Each failure carries a kind, and
 * verify_candidate_file uses that kind to tell a file that is no good from a check that could not
 * be completed.
 */
#include "setup/src/setup_launcher_probe.h"

#include <array>
#include <cstring>

#include "platform/fs.h"
#include "platform/handle_path.h"
#include "setup/src/setup_launcher_probe_seam.h"

namespace norva::setup {

namespace fs = std::filesystem;

namespace {

// These two verdicts concern the file itself, so they alone turn a refusal into the kind invalid.
constexpr uint32_t kTrustNoSignature = 0x800B0100;
constexpr uint32_t kTrustBadDigest = 0x80096010;
// Candidates are hashed in pieces of this size, so a launcher near the size limit is not held in
// memory whole.
constexpr size_t kHashReadBytes = 64 * 1024;

std::unexpected<LauncherProbeError> probe_fail(std::string message,
                                               LauncherProbeErrorKind kind = LauncherProbeErrorKind::unavailable,
                                               std::optional<uint32_t> hresult = std::nullopt) {
  return std::unexpected(LauncherProbeError{std::move(message), kind, hresult});
}

// Only a refused verification carries a code. The other failures leave hresult empty, which
// is_tolerable_trust_failure accepts for the carried image.
LauncherProbeError authenticode_error(const platform::AuthenticodeError& error) {
  using platform::AuthenticodeFailure;
  const auto unavailable = LauncherProbeErrorKind::unavailable;
  switch (error.failure) {
    case AuthenticodeFailure::refused: {
      // A refusal without a code becomes 0, not an empty value. Since 0 is not among the tolerated
      // codes, such a refusal still stops the carried image.
      const uint32_t hresult = error.hresult.value_or(0);
      const bool invalid = hresult == kTrustNoSignature || hresult == kTrustBadDigest;
      return {"installed launcher Authenticode could not be established",
              invalid ? LauncherProbeErrorKind::invalid : unavailable, hresult};
    }
    case AuthenticodeFailure::signer_unavailable:
      return {"validated launcher signer unavailable", unavailable, std::nullopt};
    case AuthenticodeFailure::chain_unavailable:
      return {"validated launcher signer chain unavailable", unavailable, std::nullopt};
    case AuthenticodeFailure::certificate_unavailable:
      return {"validated launcher certificate unavailable", unavailable, std::nullopt};
    case AuthenticodeFailure::subject_unavailable:
      return {"validated publisher subject unavailable", unavailable, std::nullopt};
    case AuthenticodeFailure::subject_invalid:
      return {"validated publisher subject invalid", unavailable, std::nullopt};
    case AuthenticodeFailure::not_available:
      break;
  }
  return {"Authenticode is not available on this system", unavailable, std::nullopt};
}

// Sizes are compared first so that memcmp stays within both buffers. Two empty inputs are equal
// without calling it, because an empty span may hold a null pointer.
bool same_bytes(std::span<const std::byte> a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace

// While the returned handle is open, others may read the file but not write, replace or delete it.
// Callers must keep it for as long as they rely on what they found.
ProbeResult<LockedLauncher> open_locked_launcher(const fs::path& path) {
  auto file = platform::File::open(path, {.access = platform::FileAccess::read,
                                          .creation = platform::Creation::open_existing,
                                          .share_read = true,
                                          .share_write = false,
                                          .share_delete = false,
                                          .follow_links = false});
  if (!file) {
    // The kind absent matters to verify_candidate_file, which reports a missing file as rejected
    // and one that cannot be locked as failed.
    if (is_not_found_error(file.error())) return probe_fail("launcher absent", LauncherProbeErrorKind::absent);
    // The open refuses a link or a directory itself; say what is there rather than "locked".
    if (auto status = platform::symlink_status(path); status && !status->is_regular_file())
      return probe_fail("launcher is not a regular non-reparse file");
    return probe_fail("launcher could not be locked for verification");
  }
  // Type and size are read through the handle, so they describe the locked file and not whatever
  // the path may name by now.
  auto status = file->metadata();
  if (!status) return probe_fail("launcher metadata unavailable");
  if (!status->is_regular_file()) return probe_fail("launcher is not a regular non-reparse file");
  // An empty file is invalid, while one over the limit is only unavailable: 67108864 bytes pass
  // and 67108865 do not.
  if (status->size == 0) return probe_fail("launcher is empty", LauncherProbeErrorKind::invalid);
  if (status->size > kMaxLauncherBytes) return probe_fail("launcher size exceeds the inspected format");
  auto canonical = platform::final_path_of_handle(file->native_handle());
  if (!canonical) return probe_fail("launcher path unavailable");
  return LockedLauncher{std::move(*canonical), std::move(*file)};
}

ProbeResult<PublisherIdentity> read_authenticode_publisher(const fs::path& path, platform::File& file) {
  platform::AuthenticodeResult result;
#ifdef NORVA_TESTING
  // If the script gives no verdict for this file, the system check runs. Without NORVA_TESTING,
  // only the assignment after the #endif is compiled.
  if (auto scripted = testing_seam::scripted_authenticode(file))
    result = std::move(*scripted);
  else
#endif
    result = platform::verify_authenticode(path, file.native_handle());
  if (result.signer) return std::move(*result.signer);
  return std::unexpected(authenticode_error(result.error));
}

// Used for the carried image alone, whose bytes have already been matched by then. It lets setup
// go on where revocation data or the root certificate is not at hand; a candidate gets no such
// leniency.
bool is_tolerable_trust_failure(const LauncherProbeError& error) {
  if (error.kind != LauncherProbeErrorKind::unavailable) return false;
  if (!error.hresult) return true;
  switch (*error.hresult) {
    case 0x80092011:  // CRYPT_E_NO_REVOCATION_DLL
    case 0x80092012:  // CRYPT_E_NO_REVOCATION_CHECK
    case 0x80092013:  // CRYPT_E_REVOCATION_OFFLINE
    case 0x800B0109:  // CERT_E_UNTRUSTEDROOT
    case 0x800B010A:  // CERT_E_CHAINING
    case 0x800B010E:  // CERT_E_REVOCATION_FAILURE
      return true;
    // Any other code stops the carried image, for example 0x800B0101 for an expired certificate.
    default:
      return false;
  }
}

ProbeResult<LauncherProof> verify_embedded_launcher(const fs::path& path, std::span<const std::byte> image) {
  auto locked = open_locked_launcher(path);
  if (!locked) return std::unexpected(std::move(locked.error()));
  if (image.empty() || image.size() > kMaxLauncherBytes)
    return probe_fail("embedded launcher bytes invalid", LauncherProbeErrorKind::invalid);
  // One byte more than the limit is requested, so a longer file differs in size instead of
  // matching on its first 64 MiB.
  auto content = locked->file.read_up_to(kMaxLauncherBytes + 1);
  if (!content) return probe_fail("embedded launcher could not be read");
  if (!same_bytes(image, *content))
    return probe_fail("embedded launcher bytes changed", LauncherProbeErrorKind::invalid);
  // Clearing alone keeps the capacity. The copy can be as large as the launcher and is not needed
  // while the signature check and the child run.
  content->clear();
  content->shrink_to_fit();
  // WinVerifyTrust reads the file through this handle.
  if (!locked->file.seek(0)) return probe_fail("embedded launcher could not be rewound");

  // Stays empty after a tolerated failure. The proof is still good, but verify_launcher_candidate
  // can then accept only files identical to the image.
  std::optional<PublisherIdentity> publisher;
  if (auto signer = read_authenticode_publisher(locked->path, locked->file)) {
    publisher = std::move(*signer);
  } else if (!is_tolerable_trust_failure(signer.error())) {
    return std::unexpected(std::move(signer.error()));
  }
  auto build = run_launcher_selfcheck(locked->path);
  if (!build) return std::unexpected(std::move(build.error()));

  // The image is hashed instead of the file, as the two were found equal above. Candidates are
  // compared with this digest.
  base::Sha256 hasher;
  hasher.update(std::span(reinterpret_cast<const uint8_t*>(image.data()), image.size()));
  return LauncherProof{std::move(locked->path), std::move(*build), std::move(publisher),
                       hasher.finish(),         image.size(),      std::move(locked->file)};
}

SetupResult<LauncherProof> verify_embedded_payload(const fs::path& path, std::span<const std::byte> image) {
  auto proof = verify_embedded_launcher(path, image);
  if (!proof) return setup_fail(std::move(proof.error().message));
  return std::move(*proof);
}

ProbeResult<LauncherProof> verify_launcher_candidate(const fs::path& path, const LauncherProof& reference) {
  auto locked = open_locked_launcher(path);
  if (!locked) return std::unexpected(std::move(locked.error()));

  base::Sha256 hasher;
  uint64_t size = 0;
  std::vector<std::byte> buffer(kHashReadBytes);
  for (;;) {
    auto got = locked->file.read(buffer);
    if (!got) return probe_fail("locked launcher could not be read");
    if (*got == 0) break;
    size += *got;
    // Checked before the piece is hashed, so the loop ends soon after the limit even if the file
    // yields more than its metadata promised.
    if (size > kMaxLauncherBytes) return probe_fail("launcher size changed during verification");
    hasher.update(std::span(reinterpret_cast<const uint8_t*>(buffer.data()), *got));
  }
  // Hashing left the position at the end. The signature check needs it back at the start, and so
  // does whoever receives the file from the early return below.
  if (!locked->file.seek(0)) return probe_fail("locked launcher could not be rewound");
  const base::Sha256Digest digest = hasher.finish();

  // The carried image itself: nothing to start.
  if (size == reference.size && digest == reference.sha256)
    return LauncherProof{std::move(locked->path), reference.build, reference.publisher, digest, size,
                         std::move(locked->file)};

  // Every signature error refuses a candidate, even one such as 0x80092013 that the carried image
  // would be forgiven.
  auto signer = read_authenticode_publisher(locked->path, locked->file);
  if (!signer) return std::unexpected(std::move(signer.error()));
  if (!reference.publisher) return probe_fail("embedded publisher could not be established from cached trust");
  // Name and key: another certificate issued under the same name is another publisher.
  if (*signer != *reference.publisher) return probe_fail("installed launcher publisher identity differs");

  // This starts the candidate's own program, so it must stay behind the publisher comparison.
  auto build = run_launcher_selfcheck(locked->path);
  if (!build) return std::unexpected(std::move(build.error()));
  return LauncherProof{std::move(locked->path), std::move(*build), std::move(*signer), digest, size,
                       std::move(locked->file)};
}

// Absent and invalid files are rejected, and the rest fail with a message. An unsigned launcher is
// therefore rejected, while one from another publisher counts as failed, because that error keeps
// the default kind unavailable.
CandidateVerification verify_candidate_file(const fs::path& path, const LauncherProof& reference) {
  auto proof = verify_launcher_candidate(path, reference);
  if (proof) return {CandidateVerification::Outcome::verified, std::move(*proof), {}};
  if (proof.error().kind == LauncherProbeErrorKind::unavailable)
    return {CandidateVerification::Outcome::failed, std::nullopt, std::move(proof.error().message)};
  return {CandidateVerification::Outcome::rejected, std::nullopt, {}};
}

// The proof is taken by value and its handle stays open during the comparison. On failure it is
// destroyed here, which releases the lock.
SetupResult<LauncherProof> check_activated_matches_proof(LauncherProof proof, std::string_view expected_build,
                                                         const fs::path& path,
                                                         std::span<const std::byte> expected_bytes) {
  if (auto version = parse_launcher_build(proof.build); !version) return std::unexpected(std::move(version.error()));
  if (proof.build == expected_build) {
    // Sharing read only, like the proof's own handle, which refuses writers meanwhile.
    auto file = platform::File::open(path, {.access = platform::FileAccess::read,
                                            .creation = platform::Creation::open_existing,
                                            .share_read = true,
                                            .share_write = false,
                                            .share_delete = false});
    // A failed open is carried over as a failed read, so both end in the one message below with
    // the system's error text.
    base::Result<std::string> content =
        file ? file->read_up_to(kMaxLauncherBytes + 1) : base::Result<std::string>(std::unexpected(file.error()));
    if (!content) return setup_fail("nao foi possivel conferir o launcher: " + system_error_text(content.error()));
    if (same_bytes(expected_bytes, *content)) return proof;
  }
  // Reached when either the build or the bytes differ.
  return setup_fail("launcher ativado diverge da copia verificada");
}

std::string repair_start_error(const base::Error& system_error) {
  return "nao foi possivel iniciar o reparo: " + system_error_text(system_error);
}

}  // namespace norva::setup
