/*
 * Tests the cache, the slot limits and the deadlines of the resolver without a query going out.
 * Hooks at the worker's points either stop it before it sends or move the test clock past its
 * deadline, and both show up as DeadlinePassed. Workers are detached and free their slot only
 * after replying, so a test that started one calls wait_until_free before it looks at the flags,
 * changes the hook or lets its gate go.
 */
#include "launcher/src/release/doh_resolver.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "norva/build_config.h"

namespace norva::launcher {
namespace {

using F = DnsRecoveryFailure;
using std::chrono::seconds;
using testing::DohWorkerPoint;

// Dereferences the parse result unchecked, so it takes only literals known to be valid.
SocketAddress addr(const char* text) { return {*base::parse_ip_address(text), 443}; }

// A resolver whose queries never reach a network: every test stops its
// worker before it sends (the endpoint is a closed loopback port anyway).
DohResolver offline_resolver() {
  http::ClientBuilder b;
  b.https_only = true;
  return make_doh_resolver("https://127.0.0.1:9/resolve", std::make_shared<const http::Client>(b.build().value()));
}

// Holds every worker at a point until released; counts who arrived.
class WorkerGate {
 public:
  // The hook holds a pointer to this gate, and reach runs a copy of it, so removing the hook does
  // not recall a worker already inside. Workers must have finished before the gate is destroyed.
  explicit WorkerGate(DohWorkerPoint point) : point_(point) {
    testing::set_doh_worker_hook([this](DohWorkerPoint p) {
      if (p != point_) return true;
      std::unique_lock lock(mutex_);
      ++arrived_;
      changed_.notify_all();
      // Waiting lets go of the mutex, so a second worker can arrive while the first is held.
      changed_.wait(lock, [&] { return open_; });
      return false;  // no query goes out
    });
  }
  ~WorkerGate() {
    // Opening comes first so that a worker still held here can move on.
    open();
    testing::set_doh_worker_hook(nullptr);
  }
  void wait_for_arrivals(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return arrived_ >= n; });
  }
  // The gate stays open for good. Workers that arrive later pass without waiting, but still get
  // false and send nothing.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  DohWorkerPoint point_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

// A caller may have its reply, or have timed out, while the worker still holds the slot. Since the
// flag is cleared before the count drops, the flags can be read once this returns.
void wait_until_free(DohSharedState& shared) {
  while (shared.in_flight_count.load() != 0) std::this_thread::yield();
}

TEST(DohResolver, CacheLifetime) {
  base::ScopedTestClock clock;
  DohSharedState shared;
  const auto start = base::monotonic_now();
  std::vector<SocketAddress> got;

  // TTL 600: kept 300 s, counted from the query's start.
  cache_store_answer(shared, 0, {{addr("8.8.8.8")}, 600}, start, start + seconds(2));
  // The store happened at 2 s, yet the entry ends at 300 s and not at 302 s: 299 is a hit and 300
  // is already too late.
  EXPECT_EQ(cache_lookup(shared, 0, start + seconds(299), got), CacheLookup::hit);
  EXPECT_EQ(got, std::vector{addr("8.8.8.8")});
  EXPECT_EQ(cache_lookup(shared, 0, start + seconds(300), got), CacheLookup::absent);
  EXPECT_FALSE(shared.cache[0]) << "an expired entry is emptied";

  // TTL 0, or a query slower than the TTL: nothing stored.
  cache_store_answer(shared, 1, {{addr("8.8.8.8")}, 0}, start, start);
  cache_store_answer(shared, 1, {{addr("8.8.8.8")}, 5}, start, start + seconds(5));
  // Looked up at the start time, when a stored entry would still be live, so absent means that
  // neither call stored anything.
  EXPECT_EQ(cache_lookup(shared, 1, start, got), CacheLookup::absent);

  // A taken lock: lookups are busy, stores give up.
  std::unique_lock held(shared.cache_mutex);
  cache_store_answer(shared, 2, {{addr("8.8.8.8")}, 60}, start, start);
  // Slot 0 was emptied above, so busy rather than absent shows that the lock is tried before the
  // entry is looked at.
  EXPECT_EQ(cache_lookup(shared, 0, start, got), CacheLookup::busy);
  held.unlock();
  EXPECT_EQ(cache_lookup(shared, 2, start, got), CacheLookup::absent);
}

TEST(DohResolver, SlotsHostsAndDeadlines) {
  base::ScopedTestClock clock;
  DohResolver resolver = offline_resolver();
  const auto now = base::monotonic_now();
  // Slots are index * 2 + family: the API host at index 0 with ipv4 gives 0, and the apex at index
  // 3 with ipv6 gives 7. Filling them directly lets the calls below answer without a worker.
  resolver.shared->cache[0] = DohCacheEntry{{addr("8.8.8.8")}, now + seconds(60)};       // API host, IPv4
  resolver.shared->cache[7] = DohCacheEntry{{addr("2606:4700::1")}, now + seconds(30)};  // apex, IPv6

  std::string upper = config::kApiHost;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(recovery_resolve(resolver, upper, DnsFamily::ipv4, now + seconds(10)).value(),
            std::vector{addr("8.8.8.8")});
  EXPECT_EQ(recovery_resolve(resolver, config::kApexHost, DnsFamily::ipv6, now + seconds(10)).value(),
            std::vector{addr("2606:4700::1")});
  EXPECT_EQ(recovery_resolve(resolver, "other.example", DnsFamily::ipv4, now + seconds(10)).error(), F::NotAllowed);
  EXPECT_EQ(recovery_resolve(resolver, std::string(config::kApiHost) + ".", DnsFamily::ipv4, now + seconds(10)).error(),
            F::NotAllowed);
  // A deadline that has come is never answered from the cache.
  EXPECT_EQ(recovery_resolve(resolver, config::kApiHost, DnsFamily::ipv4, now).error(), F::DeadlinePassed);

  // The two families expire apart.
  clock.advance(seconds(30));
  EXPECT_TRUE(recovery_resolve(resolver, config::kApiHost, DnsFamily::ipv4, now + seconds(40)));
  WorkerGate gate(DohWorkerPoint::before_send);
  // Opened at once, the gate only serves to stop the worker that the expired apex entry now
  // causes, before it sends.
  gate.open();
  EXPECT_EQ(recovery_resolve(resolver, config::kApexHost, DnsFamily::ipv6, now + seconds(40)).error(),
            F::DeadlinePassed);
  EXPECT_EQ(recovery_resolve(resolver, config::kApiHost, DnsFamily::ipv4, now + seconds(40)).value(),
            std::vector{addr("8.8.8.8")});
  // Has to come while the gate is still alive, since the worker may not have left its hook yet.
  wait_until_free(*resolver.shared);
}

TEST(DohResolver, AtMostOneQueryPerSlotAndTwoInAll) {
  DohResolver resolver = offline_resolver();
  // No test clock is used here, so the limit of 4 s runs in real time. A slow run does not change
  // the results of the two held calls: the hook's refusal and a timeout both give DeadlinePassed.
  const auto deadline = base::monotonic_now() + seconds(60);
  WorkerGate gate(DohWorkerPoint::before_send);
  auto first = std::async(std::launch::async,
                          [&] { return recovery_resolve(resolver, config::kApiHost, DnsFamily::ipv4, deadline); });
  // Without this wait the next call could take the slot before the first one does.
  gate.wait_for_arrivals(1);
  // Only one query is running, so it is the slot's own flag that refuses this call.
  EXPECT_EQ(recovery_resolve(resolver, config::kApiHost, DnsFamily::ipv4, deadline).error(), F::Busy);

  auto second = std::async(std::launch::async,
                           [&] { return recovery_resolve(resolver, config::kApiHost, DnsFamily::ipv6, deadline); });
  gate.wait_for_arrivals(2);
  // This slot is free, so here the count of 2 is what refuses. The check below shows that refused
  // calls leave the count as it was.
  EXPECT_EQ(recovery_resolve(resolver, config::kCdnHost, DnsFamily::ipv4, deadline).error(), F::Busy);
  EXPECT_EQ(resolver.shared->in_flight_count.load(), 2u);

  gate.open();
  EXPECT_EQ(first.get().error(), F::DeadlinePassed);
  EXPECT_EQ(second.get().error(), F::DeadlinePassed);
  wait_until_free(*resolver.shared);
  for (const auto& flag : resolver.shared->in_flight) EXPECT_FALSE(flag.load());
}

TEST(DohResolver, QueryEndsAtFourSecondsAndAFailedStartFreesTheSlot) {
  base::ScopedTestClock clock;
  DohResolver resolver = offline_resolver();
  // A deadline 10 s away: the worker's own limit is 4 s.
  testing::set_doh_worker_hook([&](DohWorkerPoint p) {
    // The worker's deadline is 4 s after the call began, so this step makes it due just before
    // sending. Under the caller's 10 s there would be 6 s left and the request would go out.
    if (p == DohWorkerPoint::before_send) clock.advance(seconds(4));
    return true;
  });
  EXPECT_EQ(recovery_resolve(resolver, config::kApiHost, DnsFamily::ipv4, base::monotonic_now() + seconds(10)).error(),
            F::DeadlinePassed);
  // The worker has to be done before the hook is replaced, or its place would still be counted in
  // the next call.
  wait_until_free(*resolver.shared);

  // A worker that cannot start leaves the slot free for the next call.
  testing::set_doh_worker_hook([](DohWorkerPoint p) { return p != DohWorkerPoint::thread_start; });
  EXPECT_EQ(recovery_resolve(resolver, config::kApiHost, DnsFamily::ipv4, base::monotonic_now() + seconds(10)).error(),
            F::Transport);
  // No wait is needed: no thread was started, so the guard was destroyed on this thread before the
  // call returned.
  EXPECT_EQ(resolver.shared->in_flight_count.load(), 0u);
  EXPECT_FALSE(resolver.shared->in_flight[0].load());
  // The hook is shared by the whole process and would otherwise stop workers in later tests.
  testing::set_doh_worker_hook(nullptr);
}

}  // namespace
}  // namespace norva::launcher
