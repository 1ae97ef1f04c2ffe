// Download of one signed release artifact into a file of the caller's choosing: HTTPS only,
// the body hashed (SHA-256) and counted in the same pass that writes it, flushed to disk only
// once size and digest match. At most two attempts within a total deadline; the second goes to
// the public mirror when the artifact's address has one.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/http/http.h"
#include "launcher/src/release/decision.h"

namespace norva::launcher {

// (bytes written so far in this attempt, the artifact's sizeBytes). Restarts at 0 when the
// second attempt begins. It cannot cancel.
using DownloadProgress = std::function<void(uint64_t done, uint64_t total)>;

inline constexpr std::chrono::seconds kDownloadTotalDeadline{1200};

// How one failed attempt ended; never handed to callers of download_artifact.
struct DownloadFailure {
  std::string message;
  // Present when one more attempt is worth it after this pause.
  std::optional<std::chrono::milliseconds> retryDelay;
  // The server was never reached (name resolution, TCP or TLS set-up).
  bool connectFailure = false;
};

// Fetches `artifact` with `client` (the launcher's default client, which follows redirects)
// into `destination`, which must not exist yet. Success: the file holds exactly sizeBytes
// bytes whose SHA-256 is the signed one, flushed. Failure: an error whose text is the last
// attempt's message. The file is left to the caller in both cases; this never deletes it.
base::Result<void> download_artifact(const http::Client& client, const UpdateArtifact& artifact,
                                     const std::filesystem::path& destination,
                                     const DownloadProgress& progress = {});

// The failure of a request that could not be sent or of a body read that broke: `message` is
// the formatted text, `error` the HTTP client's error with its causes.
DownloadFailure classify_download_failure(std::string message, const http::HttpError& error);

#ifdef NORVA_TESTING
namespace testing {
// Replaces the total deadline of every download while set (nullopt: the real one).
void set_download_deadline(std::optional<std::chrono::milliseconds> deadline);
// Replaces the pause between the two attempts (empty: a real sleep), so a test can see the
// pause it asked for without waiting it out.
void set_download_pause(std::function<void(std::chrono::milliseconds)> pause);
}  // namespace testing
#endif

}  // namespace norva::launcher
