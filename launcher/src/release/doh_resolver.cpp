/*
 * Resolves an allowlisted host through a DNS-over-HTTPS service on a detached worker thread, while
 * the caller waits no longer than a deadline. recovery_resolve looks in the cache, takes the slot,
 * looks again and hands a DohJob to the worker, which sends the query, stores the answer and
 * replies through a channel. The job owns or shares all it needs, so the worker may outlive the
 * call. The slot belongs to the job and not to the caller, so a query whose caller has given up
 * still counts against the limit of two.
 */
#include "launcher/src/release/doh_resolver.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>

#include "base/text/text.h"
#include "launcher/src/release/reply_channel.h"
#include "platform/process.h"

namespace norva::launcher {
namespace {

using Failure = DnsRecoveryFailure;
using Addresses = std::vector<SocketAddress>;
using Reply = std::expected<Addresses, Failure>;

constexpr size_t kReadStep = 4096;

#ifdef NORVA_TESTING
std::mutex hook_mutex;
std::function<bool(testing::DohWorkerPoint)> worker_hook;

// The hook is copied under the lock and called after it is let go, because a hook may block for
// long and other threads must still reach their points or change the hook. No hook means carry on.
bool reach(testing::DohWorkerPoint point) {
  std::function<bool(testing::DohWorkerPoint)> hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = worker_hook;
  }
  return hook ? hook(point) : true;
}
#define NORVA_DOH_POINT(point) reach(testing::DohWorkerPoint::point)
#else
#define NORVA_DOH_POINT(point) true
#endif

bool passed(base::MonotonicTime deadline) { return base::monotonic_now() >= deadline; }

// Never negative: a deadline that passes between a check and this call gives 0.
std::chrono::milliseconds left_until(base::MonotonicTime deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - base::monotonic_now()));
}

// Proof that a query owns its slot; released exactly once, by its owner's end.
class DohSlotGuard {
 public:
  DohSlotGuard(std::shared_ptr<DohSharedState> shared, size_t slot) : shared_(std::move(shared)), slot_(slot) {}
  // A moved-from shared_ptr is empty, so the old guard's destructor does nothing. That keeps the
  // release single while the guard travels through the optional, the job and the thread's closure.
  DohSlotGuard(DohSlotGuard&& other) noexcept : shared_(std::move(other.shared_)), slot_(other.slot_) {}
  DohSlotGuard& operator=(DohSlotGuard&&) = delete;
  ~DohSlotGuard() { release_doh_slot(); }

  size_t slot() const { return slot_; }
  DohSharedState& shared() const { return *shared_; }

  // The flag is cleared before the count drops, so a count of 0 means that the flags are clear as
  // well. The null check makes a second call harmless, as when the destructor runs after
  // doh_worker has already released.
  void release_doh_slot() {
    if (!shared_) return;
    shared_->in_flight[slot_].store(false);
    shared_->in_flight_count.fetch_sub(1);
    shared_.reset();
  }

 private:
  std::shared_ptr<DohSharedState> shared_;
  size_t slot_;
};

struct DohJob {
  std::string endpoint;
  std::shared_ptr<const http::Client> client;
  std::string host;  // as the allowlist holds it
  DnsFamily family;
  base::MonotonicTime deadline;
  DohSlotGuard guard;
  ReplyChannel<Reply>::Sender reply;
};

// Reserves a place in the count first, then the slot. The compare-exchange loop keeps the count
// from ever passing the limit, and a failed exchange reloads `seen`, so the limit is tested again.
// If the slot is taken the place is given back: 1 becomes 2 and then 1 again. For that moment
// another caller may be refused.
std::optional<DohSlotGuard> take_slot(const std::shared_ptr<DohSharedState>& shared, size_t slot) {
  unsigned seen = shared->in_flight_count.load();
  do {
    if (seen >= kDohMaxWorkers) return std::nullopt;
  } while (!shared->in_flight_count.compare_exchange_weak(seen, seen + 1));
  bool clear = false;
  if (!shared->in_flight[slot].compare_exchange_strong(clear, true)) {
    shared->in_flight_count.fetch_sub(1);
    return std::nullopt;
  }
  return DohSlotGuard(shared, slot);
}

Reply query(DohJob& job, base::MonotonicTime started) {
  auto url = build_doh_query(job.endpoint, job.host, job.family);
  if (!url) return std::unexpected(url.error());
  http::Request request = http::Request::get(std::move(*url));
  request.headers.set("accept", "application/dns-json");
  // An encoded body would be refused by check_doh_response_head, so none is asked for.
  request.headers.set("accept-encoding", "identity");
  if (!NORVA_DOH_POINT(before_send) || passed(job.deadline)) return std::unexpected(Failure::DeadlinePassed);
  request.timeout = left_until(job.deadline);
  auto response = job.client->send(request);
  if (!response) return std::unexpected(Failure::Transport);
  // Looked at before the head, so a late response counts as DeadlinePassed whatever its status.
  if (passed(job.deadline)) return std::unexpected(Failure::DeadlinePassed);
  if (auto head = check_doh_response_head(response->status(), response->headers(), response->content_length()); !head)
    return std::unexpected(head.error());

  std::string body;
  // Must follow the head check, which limits the announced length to kDohBodyMaxBytes; otherwise
  // the server would choose the size of this allocation.
  if (auto length = response->content_length()) body.reserve(static_cast<size_t>(*length));
  std::array<char, kReadStep> buffer;
  for (;;) {
    if (passed(job.deadline)) return std::unexpected(Failure::DeadlinePassed);
    // read_some takes a steady_clock time, while the job's deadline is on the base clock, which
    // tests can replace. The time left is therefore carried over anew for each read.
    const auto real_deadline = std::chrono::steady_clock::now() + left_until(job.deadline);
    auto n = response->read_some(buffer, real_deadline);
    if (!n) return std::unexpected(Failure::Transport);
    if (passed(job.deadline)) return std::unexpected(Failure::DeadlinePassed);
    if (*n == 0) break;
    // The length may be unannounced, so the sum is checked before the bytes are added: 16000 held
    // and 385 more make 16385, one too many.
    if (body.size() + *n > kDohBodyMaxBytes) return std::unexpected(Failure::TooLarge);
    body.append(buffer.data(), *n);
  }
  auto resolution = parse_doh_answer(body, job.host, job.family);
  if (!resolution) return std::unexpected(resolution.error());
  if (!NORVA_DOH_POINT(answer_read) || passed(job.deadline)) return std::unexpected(Failure::DeadlinePassed);
  // Stored while the slot is still held and before the reply goes out. The next owner of the slot
  // thus finds the answer on its second look into the cache.
  cache_store_answer(job.guard.shared(), job.guard.slot(), *resolution, started, base::monotonic_now());
  return std::move(resolution->addresses);
}

void doh_worker(DohJob job) {
  const auto started = base::monotonic_now();
  Reply reply = query(job, started);
  (void)NORVA_DOH_POINT(before_reply);
  // The reply goes out before the slot is free, so a caller can return and for a moment still see
  // its own query counted.
  job.reply.send(std::move(reply));
  job.guard.release_doh_slot();
}

Reply spawn_dns_recovery_worker(DohJob job) {
  if (passed(job.deadline)) return std::unexpected(Failure::DeadlinePassed);
  ReplyChannel<Reply> channel;
  // Copied because the job is moved into the thread below, while the wait still needs the
  // deadline.
  const auto deadline = job.deadline;
  job.reply = channel.sender();
  if (!NORVA_DOH_POINT(thread_start)) return std::unexpected(Failure::Transport);
  try {
    // If the thread cannot start, std::thread throws and the closure is destroyed with the job
    // inside it, which frees the slot.
    std::thread([job = std::move(job)]() mutable {
      platform::set_current_thread_name("norva-dns-recovery");
      doh_worker(std::move(job));
    }).detach();
  } catch (const std::system_error&) {
    return std::unexpected(Failure::Transport);
  }
  // Giving up here does not stop the worker; it keeps its slot until it ends by its own deadline
  // checks.
  switch (channel.wait_until(deadline)) {
    case ReplyWait::timed_out:
      return std::unexpected(Failure::DeadlinePassed);
    case ReplyWait::sender_gone:
      return std::unexpected(Failure::Transport);
    case ReplyWait::received:
      break;
  }
  Reply reply = channel.take();
  if (passed(deadline)) return std::unexpected(Failure::DeadlinePassed);
  return reply;
}

}  // namespace

DohResolver make_doh_resolver(std::string endpoint, std::shared_ptr<const http::Client> client) {
  return DohResolver{std::move(endpoint), std::make_shared<DohSharedState>(), std::move(client)};
}

CacheLookup cache_lookup(DohSharedState& shared, size_t slot, base::MonotonicTime now, Addresses& addresses) {
  std::unique_lock lock(shared.cache_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return CacheLookup::busy;
  auto& entry = shared.cache[slot];
  if (!entry) return CacheLookup::absent;
  // The expiry moment itself no longer counts as live. On busy or absent, `addresses` is left
  // untouched.
  if (now < entry->expires_at) {
    addresses = entry->addresses;
    return CacheLookup::hit;
  }
  entry.reset();
  return CacheLookup::absent;
}

void cache_store_answer(DohSharedState& shared, size_t slot, const DohResolution& resolution,
                        base::MonotonicTime started, base::MonotonicTime now) {
  // With a TTL of 3 s and a query that took 2 s, the entry lives for 1 s more.
  const auto lifetime = std::min<std::chrono::seconds>(std::chrono::seconds(resolution.ttl), kDohCacheLimit);
  const auto expires_at = started + lifetime;
  if (expires_at <= now) return;
  std::unique_lock lock(shared.cache_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  shared.cache[slot] = DohCacheEntry{resolution.addresses, expires_at};
}

std::expected<Addresses, DnsRecoveryFailure> recovery_resolve(const DohResolver& resolver, std::string_view host,
                                                              DnsFamily family, base::MonotonicTime deadline) {
  auto index = host_allowlist_index(host);
  if (!index) return std::unexpected(Failure::NotAllowed);
  const auto now = base::monotonic_now();
  if (now >= deadline) return std::unexpected(Failure::DeadlinePassed);
  // A deadline 10 s away becomes 4 s, while one 2 s away stays. The caller's wait and the worker
  // share this value.
  const auto effective =
      std::min(deadline, now + std::chrono::duration_cast<base::MonotonicTime::duration>(kDohQueryLimit));
  // Index 3 with ipv6 gives 3 * 2 + 1 = 7, the last of the 8 slots.
  const size_t slot = *index * 2 + static_cast<size_t>(family);

  // An empty result means go on to a query; a filled one is the final reply, be it addresses or a
  // failure.
  auto from_cache = [&]() -> std::optional<Reply> {
    Addresses cached;
    switch (cache_lookup(*resolver.shared, slot, base::monotonic_now(), cached)) {
      case CacheLookup::busy:
        return std::unexpected(Failure::Busy);
      case CacheLookup::hit:
        if (passed(effective)) return std::unexpected(Failure::DeadlinePassed);
        return cached;
      case CacheLookup::absent:
        break;
    }
    return std::nullopt;
  };
  if (auto cached = from_cache()) return std::move(*cached);
  auto guard = take_slot(resolver.shared, slot);
  if (!guard) return std::unexpected(Failure::Busy);
  // A worker may have filled the slot in the meantime.
  if (auto cached = from_cache()) return std::move(*cached);
  // The fields are given by position and must follow the order in DohJob. The null sender is
  // replaced in spawn_dns_recovery_worker before the thread starts.
  return spawn_dns_recovery_worker(DohJob{resolver.endpoint, resolver.client, std::string(host_allowlist()[*index]),
                                          family, effective, std::move(*guard), ReplyChannel<Reply>::Sender(nullptr)});
}

#ifdef NORVA_TESTING
namespace testing {
void set_doh_worker_hook(std::function<bool(DohWorkerPoint)> hook) {
  std::lock_guard lock(hook_mutex);
  worker_hook = std::move(hook);
}
}  // namespace testing
#endif

}  // namespace norva::launcher
