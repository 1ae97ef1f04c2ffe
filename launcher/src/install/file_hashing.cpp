/*
 * Worker threads and the calling thread claim job indexes from one shared counter, hash each
 * claimed file in chunks, and store the digest or error in the slot of that index, so results keep
 * the job order whichever thread finishes first. The lowest failed index is shared too and stops
 * later claims. Once the pool has joined, the calling thread scans the error slots in order and
 * returns the first error, or the digests.
 */
#include "launcher/src/install/file_hashing.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <limits>
#include <optional>
#include <thread>

#include "launcher/src/install/runtime_inventory.h"
#include "platform/file.h"

namespace norva::launcher {
namespace {

using base::Result;

constexpr size_t kReadChunk = 64 * 1024;
// Below this much content, starting threads costs more than it saves.
constexpr uint64_t kParallelMinimumBytes = 1024 * 1024;
constexpr unsigned kMaxThreads = 8;

class FileHasher {
 public:
  Result<base::Sha256Digest> hash(const FileHashJob& job) {
    platform::OpenOptions options;
    options.follow_links = false;
    auto file = platform::File::open(job.path, options);
    if (!file) return std::unexpected(std::move(file.error()));
    // One byte past the size tells a file that grew from one that is complete.
    const uint64_t allowance = job.size == std::numeric_limits<uint64_t>::max() ? job.size : job.size + 1;
    uint64_t done = 0;
    while (done < allowance) {
      // With full reads, a 100000-byte job asks for 65536 bytes, then 34465, then the one spare
      // byte, where an unchanged file reports its end.
      const size_t wanted = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), allowance - done));
      auto got = file->read(std::span(buffer_).first(wanted));
      if (!got) return std::unexpected(std::move(got.error()));
      if (*got == 0) break;
      hasher_.update(std::span(reinterpret_cast<const uint8_t*>(buffer_.data()), *got));
      done += *got;
    }
    // A file that shrank stops below size; one that grew reaches size + 1.
    if (done != job.size) {
      (void)hasher_.finish();
      return base::fail(std::string(kRuntimeFileChanged));
    }
    return hasher_.finish();
  }

 private:
  base::Sha256 hasher_;
  std::array<std::byte, kReadChunk> buffer_{};
};

unsigned thread_count(std::span<const FileHashJob> jobs) {
  uint64_t bytes = 0;
  // Capping each size keeps huge values from overflowing the sum. Files of 400 and 700 KiB
  // together pass the minimum; two of 400 KiB stay on one thread.
  for (const auto& job : jobs) bytes += std::min<uint64_t>(job.size, kParallelMinimumBytes);
  if (jobs.size() < 2 || bytes < kParallelMinimumBytes) return 1;
  // hardware_concurrency may return 0 when the count is unknown.
  unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<size_t>({hardware, kMaxThreads, jobs.size()}));
}

}  // namespace

std::expected<std::vector<base::Sha256Digest>, FileHashFailure> hash_files(std::span<const FileHashJob> jobs) {
  std::vector<base::Sha256Digest> digests(jobs.size());
  std::vector<std::optional<base::Error>> errors(jobs.size());
  std::atomic<size_t> next{0};
  // Files after the first failure need no hashing: their result could never be reported.
  std::atomic<size_t> first_failure{jobs.size()};

  auto work = [&] {
    auto hasher = std::make_unique<FileHasher>();
    for (;;) {
      // Each index goes to one thread, so the slots need no lock. Claims rise, so every index
      // below a failed one has already been claimed and its outcome will be recorded.
      const size_t i = next.fetch_add(1);
      if (i >= jobs.size() || i > first_failure.load()) return;
      auto digest = hasher->hash(jobs[i]);
      if (digest) {
        digests[i] = *digest;
        continue;
      }
      // This worker hashes nothing more: its next index lies above its own failure, so a hasher
      // left half fed by a read error is not reused.
      errors[i] = std::move(digest.error());
      size_t seen = first_failure.load();
      // Lowers the bound, never raises it: after 7, a failure at 3 stores 3, and a later one at 5
      // changes nothing. A failed exchange reloads seen.
      while (i < seen && !first_failure.compare_exchange_weak(seen, i)) {
      }
    }
  };

  const unsigned threads = thread_count(jobs);
  if (threads <= 1) {
    work();
  } else {
    std::vector<std::jthread> pool;
    pool.reserve(threads - 1);
    for (unsigned t = 1; t < threads; ++t) {
      // A thread the system refuses only means fewer helpers: the calling thread does the rest.
      try {
        pool.emplace_back(work);
      } catch (...) {
        break;
      }
    }
    work();
  }  // the pool joins here

  // Several slots may hold errors; the lowest index wins.
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (errors[i]) return std::unexpected(FileHashFailure{i, std::move(*errors[i])});
  }
  return digests;
}

}  // namespace norva::launcher
