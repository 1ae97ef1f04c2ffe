/*
 * Downloads an artifact to a file in at most two attempts that share one total deadline, the
 * second going to the mirror when one can be derived. An attempt sends the request, checks the
 * answer, creates the file if there is none yet, then streams the body through a hash into it and
 * verifies length and digest. The attempt's steps return a failure or nothing, and nothing means
 * success. The failure itself carries whether a retry makes sense, and the outer loop decides from
 * that.
 */
#include "launcher/src/install/download.h"

#include <array>
#include <mutex>
#include <thread>
#include <utility>

#include "base/crypto/crypto.h"
#include "base/net/url.h"
#include "base/text/text.h"
#include "launcher/src/failure/storage_io_error.h"
#include "launcher/src/install/artifact_mirror.h"
#include "launcher/src/install/download_failure.h"
#include "platform/file.h"

namespace norva::launcher {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kReadBufferSize = 64 * 1024;
constexpr const char* kTotalTimeout = "download excedeu prazo total";

#ifdef NORVA_TESTING
// Process-wide overrides, guarded by the mutex. An unset field means the normal behaviour.
struct TestHooks {
  std::mutex mutex;
  std::optional<milliseconds> deadline;
  std::function<void(milliseconds)> pause;
};
TestHooks& test_hooks() {
  static TestHooks hooks;
  return hooks;
}
#endif

milliseconds total_deadline() {
#ifdef NORVA_TESTING
  std::lock_guard lock(test_hooks().mutex);
  if (test_hooks().deadline) return *test_hooks().deadline;
#endif
  return kDownloadTotalDeadline;
}

void pause_for(milliseconds pause) {
#ifdef NORVA_TESTING
  // The hook is copied under the lock and called outside it, so a hook that sets a new hook does
  // not deadlock.
  std::function<void(milliseconds)> hook;
  {
    std::lock_guard lock(test_hooks().mutex);
    hook = test_hooks().pause;
  }
  if (hook) return hook(pause);
#endif
  std::this_thread::sleep_for(pause);
}

// With no delay and no connect failure, retry_pause finds no reason for a second attempt.
DownloadFailure final_failure(std::string message) { return DownloadFailure{std::move(message), std::nullopt, false}; }

DownloadFailure storage_failure(std::string_view context, const base::Error& error) {
  return final_failure(classify_storage_io_error(context, error));
}

// One call: the clock, the file that outlives the first attempt, the buffer both share.
class Download {
 public:
  // Members are initialised in declaration order, so start_ must stay declared before deadline_.
  // The client, path and callback are held by reference and must outlive this object.
  Download(const http::Client& client, const std::filesystem::path& destination, const DownloadProgress& progress)
      : client_(client), destination_(destination), progress_(progress), start_(Clock::now()),
        deadline_(start_ + total_deadline()) {}

  bool deadline_passed() const { return Clock::now() >= deadline_; }
  bool pause_reaches_deadline(milliseconds pause) const { return Clock::now() + pause >= deadline_; }
  base::Result<void> restart_file();
  std::optional<DownloadFailure> attempt(const UpdateArtifact& target);

 private:
  std::optional<DownloadFailure> check_answer(const http::Response& response, uint64_t size_bytes);
  std::optional<DownloadFailure> create_file();
  std::optional<DownloadFailure> receive(http::Response& response, const UpdateArtifact& target);
  std::optional<DownloadFailure> finish(uint64_t received, base::Sha256& hash, const UpdateArtifact& target);
  void report(uint64_t done, uint64_t total) const {
    if (progress_) progress_(done, total);
  }

  const http::Client& client_;
  const std::filesystem::path& destination_;
  const DownloadProgress& progress_;
  Clock::time_point start_;
  Clock::time_point deadline_;
  // Empty until an answer has been accepted, then kept open across the retry.
  std::optional<platform::File> file_;
  std::array<char, kReadBufferSize> buffer_{};
};

platform::OpenOptions write_options(platform::Creation creation) {
  platform::OpenOptions options;
  options.access = platform::FileAccess::write;
  options.creation = creation;
  options.follow_links = false;
  return options;
}

// Empties the file of the failed first attempt. The handle is replaced by one that truncated
// the same path, which nothing else touches while the launcher holds its lock.
base::Result<void> Download::restart_file() {
  // There is no file when the first attempt failed before its answer was accepted, for example on
  // a 503. The second attempt then creates it.
  if (!file_) return {};
  auto reopened = platform::File::open(destination_, write_options(platform::Creation::create_always));
  if (!reopened) return std::unexpected(std::move(reopened.error()));
  file_ = std::move(*reopened);
  return {};
}

std::optional<DownloadFailure> Download::attempt(const UpdateArtifact& target) {
  auto response = client_.send(http::Request::get(target.url));
  if (!response) {
    const http::HttpError& error = response.error();
    if (error.kind == http::FailureKind::timeout) {
      return DownloadFailure{"download sem resposta inicial: " + error.message(), kDownloadRetryPause, false};
    }
    if (error.kind == http::FailureKind::redirect_refused) {
      return final_failure("redirecionamento de artefato saiu de HTTPS");
    }
    return classify_download_failure("download da atualizacao falhou: " + error.message(), error);
  }
  // The request was sent without this deadline, so the time it took is checked before the answer
  // is used.
  if (deadline_passed()) return final_failure(kTotalTimeout);
  if (auto refused = check_answer(*response, target.sizeBytes)) return refused;
  // Creating the file after the checks means a refused answer leaves nothing on disk. On a retry
  // the emptied file is reused.
  if (!file_) {
    if (auto failed = create_file()) return failed;
  }
  return receive(*response, target);
}

std::optional<DownloadFailure> Download::check_answer(const http::Response& response, uint64_t size_bytes) {
  const int status = response.status();
  if (status >= 400 && status <= 599) {
    return DownloadFailure{std::string(status_failure_text(status)) + ": " + response.status_error().to_string(),
                           status_retry_delay(status, response.headers()), false};
  }
  auto final_url = base::parse_url(response.url());
  if (!final_url || final_url->scheme() != "https") return final_failure("redirecionamento de artefato saiu de HTTPS");
  // A missing length is accepted, because the received bytes are counted anyway. A length of 999
  // for a signed size of 1000 ends the download before any write.
  if (response.content_length() && *response.content_length() != size_bytes) {
    return final_failure("Content-Length diverge do manifesto assinado");
  }
  return std::nullopt;
}

std::optional<DownloadFailure> Download::create_file() {
  // create_new fails when something already exists at the path, so the destination must be free
  // when the download starts.
  auto created = platform::File::open(destination_, write_options(platform::Creation::create_new));
  if (!created) return storage_failure("nao foi possivel criar download temporario", created.error());
  file_ = std::move(*created);
  return std::nullopt;
}

std::optional<DownloadFailure> Download::receive(http::Response& response, const UpdateArtifact& target) {
  // Hash and count start afresh with each attempt, matching the file that restart_file emptied.
  base::Sha256 hash;
  uint64_t received = 0;
  for (;;) {
    if (deadline_passed()) return final_failure(kTotalTimeout);
    auto read = response.read_some(buffer_, deadline_);
    // A read cut short by the total deadline is the deadline's failure, not the server's.
    if (!read && deadline_passed()) return final_failure(kTotalTimeout);
    if (!read) return classify_download_failure("download interrompido: " + read.error().message(), read.error());
    // Checked after a successful read too, so a body that ends past the deadline does not count as
    // a success.
    if (deadline_passed()) return final_failure(kTotalTimeout);
    if (*read == 0) return finish(received, hash, target);
    // Keeps the sum below from wrapping, which would let an oversized body slip under the size
    // check.
    if (received > UINT64_MAX - *read) return final_failure("tamanho do download excedeu o limite");
    received += *read;
    // Tested before writing: with 1000 bytes signed and 990 received, a chunk of 20 is refused and
    // the file stays at 990.
    if (received > target.sizeBytes) return final_failure("download excedeu o tamanho assinado");
    const std::string_view chunk(buffer_.data(), *read);
    hash.update(chunk);
    if (auto written = file_->write_all(chunk); !written) {
      return storage_failure("nao foi possivel salvar download", written.error());
    }
    report(received, target.sizeBytes);
  }
}

std::optional<DownloadFailure> Download::finish(uint64_t received, base::Sha256& hash, const UpdateArtifact& target) {
  // The receive loop has ruled out more bytes than signed, so past this check the length is exact.
  // A short body may be retried, while a full one with the wrong digest is final.
  if (received < target.sizeBytes) {
    return DownloadFailure{"download terminou antes do tamanho assinado", kDownloadRetryPause, false};
  }
  if (base::to_hex(hash.finish()) != base::lower_ascii(target.sha256)) {
    return final_failure("SHA-256 do download nao confere");
  }
  // Flushed before success is reported, so a storage error that surfaces late still fails the
  // download.
  if (auto flushed = file_->flush(); !flushed) {
    return storage_failure("nao foi possivel sincronizar download", flushed.error());
  }
  return std::nullopt;
}

// The pause before the one retry, or none when the failure is final.
std::optional<milliseconds> retry_pause(const DownloadFailure& failure, bool has_mirror) {
  if (failure.retryDelay) return failure.retryDelay;
  if (failure.connectFailure && has_mirror) return kDownloadRetryPause;
  return std::nullopt;
}

}  // namespace

base::Result<void> download_artifact(const http::Client& client, const UpdateArtifact& artifact,
                                     const std::filesystem::path& destination, const DownloadProgress& progress) {
  // Without a mirror, a retry goes back to the original address.
  const std::optional<UpdateArtifact> mirror = derive_mirror_artifact(artifact);
  Download download(client, destination, progress);
  bool first_attempt = true;
  for (;;) {
    if (download.deadline_passed()) return base::fail(kTotalTimeout);
    if (!first_attempt) {
      if (auto restarted = download.restart_file(); !restarted) {
        return base::fail(classify_storage_io_error("nao foi possivel salvar download", restarted.error()));
      }
      // Sets the shown progress back, since the second attempt starts from byte zero.
      if (progress) progress(0, artifact.sizeBytes);
    }
    // Both branches are const lvalues of the same type, so the reference binds to one of them
    // without a copy.
    const UpdateArtifact& target = !first_attempt && mirror ? *mirror : artifact;
    auto failure = download.attempt(target);
    if (!failure) return {};
    // The second failure ends the call with its own message, even when it carries a delay.
    if (!first_attempt) return base::fail(std::move(failure->message));
    const auto pause = retry_pause(*failure, mirror.has_value());
    if (!pause) return base::fail(std::move(failure->message));
    // Gives up at once instead of sleeping into the deadline: with 5 seconds left and a pause of
    // 10, the caller gets the timeout message now.
    if (download.pause_reaches_deadline(*pause)) return base::fail(kTotalTimeout);
    pause_for(*pause);
    first_attempt = false;
  }
}

#ifdef NORVA_TESTING
namespace testing {

// Read when a download is constructed, so a change does not affect one already running. An empty
// value restores the normal deadline.
void set_download_deadline(std::optional<milliseconds> deadline) {
  std::lock_guard lock(test_hooks().mutex);
  test_hooks().deadline = deadline;
}

// An empty function brings back the real sleep.
void set_download_pause(std::function<void(milliseconds)> pause) {
  std::lock_guard lock(test_hooks().mutex);
  test_hooks().pause = std::move(pause);
}

}  // namespace testing
#endif

}  // namespace norva::launcher
