// DNS-over-HTTPS resolution of the service hosts inside strict bounds: a
// cache of 8 slots (4 hosts times 2 families), at most two queries at a
// time and one per slot, each on a short-lived worker thread that nobody
// waits for longer than the caller's deadline and never more than 4 s.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/http.h"
#include "base/time/clock.h"
#include "launcher/src/release/doh_answer.h"

namespace norva::launcher {

inline constexpr size_t kDohSlots = 8;
inline constexpr unsigned kDohMaxWorkers = 2;
inline constexpr std::chrono::seconds kDohQueryLimit{4};
inline constexpr std::chrono::seconds kDohCacheLimit{300};

struct DohCacheEntry {
  std::vector<SocketAddress> addresses;
  base::MonotonicTime expires_at;
};

struct DohSharedState {
  std::mutex cache_mutex;  // never waited for: a taken lock means Busy
  std::array<std::optional<DohCacheEntry>, kDohSlots> cache;
  std::array<std::atomic<bool>, kDohSlots> in_flight{};
  std::atomic<unsigned> in_flight_count{0};
};

struct DohResolver {
  std::string endpoint;  // the service's https URL with the path "/resolve"
  std::shared_ptr<DohSharedState> shared;
  std::shared_ptr<const http::Client> client;
};

DohResolver make_doh_resolver(std::string endpoint, std::shared_ptr<const http::Client> client);

// 1 to 16 addresses with port 443 for an allowlisted host, from the cache or
// from one query, or why there are none.
std::expected<std::vector<SocketAddress>, DnsRecoveryFailure> recovery_resolve(const DohResolver& resolver,
                                                                               std::string_view host, DnsFamily family,
                                                                               base::MonotonicTime deadline);

enum class CacheLookup { absent, busy, hit };
// A copy of a live entry; an expired one is emptied.
CacheLookup cache_lookup(DohSharedState& shared, size_t slot, base::MonotonicTime now,
                         std::vector<SocketAddress>& addresses);
// Keeps the answer for its TTL (at most 300 s) counted from the query's
// start, unless that has already run out or the lock is taken.
void cache_store_answer(DohSharedState& shared, size_t slot, const DohResolution& resolution,
                        base::MonotonicTime started, base::MonotonicTime now);

#ifdef NORVA_TESTING
namespace testing {
enum class DohWorkerPoint {
  thread_start,  // before the thread starts; false from the hook: it cannot start
  before_send,   // in the worker, before the query goes out
  answer_read,   // the answer is parsed; the deadline check and the cache come next
  before_reply,  // the reply is ready to be sent
};
// Called at each point, on the thread that reaches it (nullptr: none).
void set_doh_worker_hook(std::function<bool(DohWorkerPoint)> hook);
}  // namespace testing
#endif

}  // namespace norva::launcher
