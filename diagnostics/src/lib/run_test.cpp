/*
 * Tests the life of a diagnostics run: which ids may start one, which of several starts wins, what
 * a recorded event carries, and how the native marker passes from one start to the next. A fixture
 * resets the process-wide state around each test, fixes the clock, and replaces the upload thread
 * with a hook that stores the worker's context. No uploading therefore happens, and tests can look
 * at the spool folder and the receiving end of the channel directly. Two further tests use the
 * channel alone.
 */
#include "diagnostics/src/lib/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/src/lib/event.h"
#include "diagnostics/src/lib/spool.h"
#include "diagnostics/src/lib/upload_worker.h"
#include "diagnostics/src/startup.h"
#include "diagnostics/src/test_support.h"

namespace norva::diagnostics {
namespace {

constexpr uint64_t kNow = 1'700'000'000'000;
const std::string kInstallation = "install_abcdefgh";

class RunTest : public test::TempDirTest {
 protected:
  // The run and the startup context outlive a single test, so both are cleared before the hook
  // goes in. The hook has to be in place before any start, or a real upload thread would be
  // launched.
  void SetUp() override {
    TempDirTest::SetUp();
    test_hooks::reset_diagnostics();
    test_hooks::reset_startup_context();
    test_hooks::set_upload_thread_starter([this](UploadWorkerContext context) {
      // The racing test calls start_diagnostics from several threads, so the stored contexts are
      // guarded.
      std::lock_guard lock(mutex_);
      if (!thread_starts_) return false;  // the context, receiving end included, is dropped
      workers_.push_back(std::move(context));
      return true;
    });
  }
  // The hook captures this fixture and is removed first, so that no later start can call into a
  // destroyed object. The run goes before the base class ends its own set-up.
  void TearDown() override {
    test_hooks::set_upload_thread_starter({});
    test_hooks::reset_diagnostics();
    test_hooks::reset_startup_context();
    TempDirTest::TearDown();
  }

  void start(std::string installation = kInstallation, std::optional<std::string> run = std::nullopt,
             std::string source = "launcher") {
    start_diagnostics(std::move(installation), "launcher-build", std::move(source), dir_, std::move(run));
  }

  // Reads back the launcher's folder, passing over names that are not spool files. An event that
  // does not parse fails the test but does not stop the listing.
  std::vector<Event> spooled() const {
    std::vector<Event> out;
    for (const auto& name : names_in(launcher_spool_directory(dir_))) {
      if (!is_spool_file_name(platform::path_from_utf8(name))) continue;
      auto event = read_event(read("launcher/" + name));
      EXPECT_TRUE(event) << name;
      if (event) out.push_back(*event);
    }
    return out;
  }

  std::mutex mutex_;
  std::vector<UploadWorkerContext> workers_;
  bool thread_starts_ = true;
  base::ScopedTestClock clock_{kNow};
};

TEST_F(RunTest, InstallationIdDecidesWhetherARunStarts) {
  // Seven bytes are one too few, 8 + 121 = 129 are one too many, and the third has a fitting
  // length but the wrong prefix.
  for (std::string refused : {std::string("install"), "install_" + std::string(121, 'x'), std::string("instal_x_y")}) {
    start(refused);
    record_launcher_event("boot", json::Object{}, "b");
    EXPECT_EQ(diagnostics_state(), nullptr) << refused;
    EXPECT_TRUE(names().empty()) << refused;
  }
  EXPECT_TRUE(workers_.empty());
  // 8 + 120 = 128 bytes is the longest id allowed; the bare prefix further down is the shortest.
  start("install_" + std::string(120, 'x'));
  EXPECT_NE(diagnostics_state(), nullptr);
  // Needed because a second start would otherwise leave the first run in place.
  test_hooks::reset_diagnostics();
  start("install_");
  ASSERT_NE(diagnostics_state(), nullptr);
  record_launcher_event("boot", json::Object{}, "b");
  EXPECT_EQ(spooled().size(), 1u);
}

TEST_F(RunTest, RunIdIsKeptOnlyInItsExactForm) {
  const std::string lower = "run_0123456789abcdef0123456789abcdef";
  start(kInstallation, lower);
  EXPECT_EQ(diagnostics_state()->runId, lower);
  // Capital hex digits, too few digits and no id at all: each must lead to a newly made id that
  // differs from the given text.
  for (std::optional<std::string> given : {std::optional<std::string>("run_0123456789ABCDEF0123456789ABCDEF"),
                                           std::optional<std::string>("run_0123"), std::optional<std::string>()}) {
    test_hooks::reset_diagnostics();
    start(kInstallation, given);
    const std::string& run = diagnostics_state()->runId;
    EXPECT_TRUE(is_prefixed_id(run, "run")) << run;
    EXPECT_NE(run, given.value_or(""));
  }
}

TEST_F(RunTest, OnlyTheFirstStartCountsEvenWhenStartsRace) {
  std::vector<std::thread> starters;
  for (int k = 0; k < 8; ++k) {
    // Each thread passes its own directory, so the installed directory tells which start won.
    starters.emplace_back(
        [this, k] { start_diagnostics(kInstallation, "b", "launcher", dir_ / std::to_string(k), std::nullopt); });
  }
  // Joined before workers_ is read, as the checks below take no lock.
  for (auto& t : starters) t.join();
  ASSERT_NE(diagnostics_state(), nullptr);
  std::filesystem::path first = diagnostics_state()->directory;
  start_diagnostics(kInstallation, "b", "launcher", dir_ / "late", std::nullopt);
  EXPECT_EQ(diagnostics_state()->directory, first);
  EXPECT_EQ(workers_.size(), 1u) << "one upload thread per process";
  // The stored worker context must belong to the same start as the installed state. A mixture
  // would have the worker serve a different folder or run from the one that events are recorded
  // under.
  EXPECT_EQ(workers_[0].directory, first);
  EXPECT_EQ(workers_[0].runId, diagnostics_state()->runId);
  EXPECT_EQ(workers_[0].uploadState, diagnostics_state()->uploadState);

  record_launcher_event("boot", json::Object{}, "b");
  // The one entry is the launcher's own folder inside the winner's directory. The "late" directory
  // must not even have been created.
  EXPECT_EQ(platform::list_directory(first)->size(), 1u);
  EXPECT_FALSE(exists("late"));
}

TEST_F(RunTest, RecordingBeforeTheStartIsDiscarded) {
  // With no run installed, both calls return at the null check. The start that follows has the
  // launcher source and so writes no marker, which leaves the folder empty.
  record_launcher_event("boot", json::Object{}, "b");
  request_flush();
  start();
  EXPECT_TRUE(names().empty());
}

TEST_F(RunTest, RecordedEventCarriesTheRunAndTheCallersBuild) {
  start(kInstallation, "run_0123456789abcdef0123456789abcdef");
  // Set before recording, because each event takes its own snapshot of the startup context.
  set_startup_launch_update();
  json::Object data;
  data.push_back("outcome", "confirmed");
  data.push_back("codes", json::Array{});
  data.push_back("backend", "gl");
  record_launcher_event("boot", json::Value(data), "client-build-7");
  record_launcher_event("calibration", json::Value(data), "client-build-7");
  auto events = spooled();
  ASSERT_EQ(events.size(), 2u);
  for (const Event& e : events) {
    EXPECT_EQ(e.schemaVersion, 1);
    EXPECT_TRUE(is_event_id(e.eventId));
    EXPECT_EQ(e.runId, "run_0123456789abcdef0123456789abcdef");
    EXPECT_EQ(e.installationId, kInstallation);
    EXPECT_EQ(e.buildId, "client-build-7");
    EXPECT_EQ(e.source, "launcher");
    EXPECT_EQ(e.game, Game::tovrel);
    EXPECT_FALSE(e.expectedAccountId);
    EXPECT_EQ(e.occurredAtMs, kNow);
    const json::Object& object = *e.data.if_object();
    // The data was pushed with outcome first; backend in front shows that the keys were sorted on
    // the way.
    EXPECT_EQ(object.members()[0].key, "backend");
    // Both events were given the same data, so the kind alone accounts for the difference: boot
    // gets the startup member and calibration does not.
    EXPECT_EQ(object.find("startup") != nullptr, e.kind == "boot") << e.kind;
  }
}

TEST_F(RunTest, FlushRequestsNeverWaitAndAFullChannelDropsThem) {
  start();
  // Nothing drains the channel, since the hook only stores the receiver. One request more than the
  // 32 messages read back below means that the last must be dropped and not kept waiting.
  for (int k = 0; k < 33; ++k) request_flush();
  ASSERT_EQ(workers_.size(), 1u);
  UploadReceiver& receiver = workers_[0].receiver;
  // A zero wait takes only what is already queued. The time-out after it shows that the channel is
  // empty but still connected.
  for (int k = 0; k < 32; ++k) EXPECT_EQ(receiver.receive_for(std::chrono::milliseconds(0)), UploadMessage::flush);
  EXPECT_EQ(receiver.receive_for(std::chrono::milliseconds(0)), std::unexpected(ReceiveError::timed_out));
  request_flush();
  EXPECT_TRUE(receiver.receive_for(std::chrono::milliseconds(0)));
}

TEST_F(RunTest, WithoutAnUploadThreadEventsAreStillSpooled) {
  // Has to be set before the start, which is when the hook looks at it. Its false return destroys
  // the context and with it the only receiving end.
  thread_starts_ = false;
  start();
  EXPECT_TRUE(workers_.empty());
  request_flush();
  record_launcher_event("runtime-error", json::Object{}, "b");
  EXPECT_EQ(spooled().size(), 1u);
}

// The client is given the diagnostics folder and may fill it: the launcher's events stay bounded
// in their own folder, and the client's files are left alone.
TEST_F(RunTest, LauncherEventsStayBoundedBesideAnyNumberOfClientFiles) {
  constexpr int kClientFiles = 1100;
  for (int k = 0; k < kClientFiles; ++k) write("client-" + std::to_string(k) + ".dat", "theirs");
  start();
  for (int k = 0; k < 300; ++k) {
    // Each event gets its own millisecond, so that its age can be told from its time.
    clock_.set_unix_ms(kNow + k);
    record_launcher_event("boot", json::Object{}, "b");
  }
  auto events = spooled();
  EXPECT_EQ(events.size(), 256u);
  // 300 events less the 256 kept means 44 dropped, so the oldest survivor must be the one recorded
  // at kNow + 44.
  EXPECT_EQ(std::ranges::min(events, {}, &Event::occurredAtMs).occurredAtMs, kNow + 300 - 256) << "the oldest went";
  EXPECT_EQ(names().size(), kClientFiles + 1u) << "their files and the launcher's folder";
}

TEST_F(RunTest, NativeSourceReplaysThePreviousMarkerAndWritesAFreshOne) {
  // Every identifier differs from what the new run will use, apart from the installation, so an
  // old event cannot be mistaken for a fresh one.
  Event previous;
  previous.eventId = "evt_00000000000000000000000000000001";
  previous.runId = "run_00000000000000000000000000000001";
  previous.installationId = kInstallation;
  previous.expectedAccountId = "account-1";
  previous.buildId = "client-0";
  previous.game = Game::tovrel;
  previous.source = "native";
  previous.kind = "runtime-error";
  previous.occurredAtMs = kNow - 60'000;
  write("active-native.json", write_event_json(previous));
  // Set before the start, because the fresh marker takes its startup context while the run is
  // being started.
  set_startup_maintenance_checked();

  start(kInstallation, std::nullopt, "native");
  auto events = spooled();
  ASSERT_EQ(events.size(), 1u);
  Event expected = previous;
  // The replayed event must equal the old marker in everything but the account, including its id
  // and its time a minute back.
  expected.expectedAccountId.reset();
  EXPECT_EQ(events[0], expected);

  auto marker = read_event(read("active-native.json"));
  ASSERT_TRUE(marker);
  EXPECT_TRUE(is_event_id(marker->eventId));
  EXPECT_NE(marker->eventId, previous.eventId);
  EXPECT_EQ(marker->runId, diagnostics_state()->runId);
  EXPECT_EQ(marker->source, "native");
  EXPECT_EQ(marker->buildId, "launcher-build");
  EXPECT_EQ(marker->kind, "runtime-error");
  EXPECT_EQ(marker->occurredAtMs, kNow);
  EXPECT_EQ(*marker->data.if_object()->find("outcome"), json::Value("previous-run-interrupted"));
  EXPECT_NE(marker->data.if_object()->find("startup"), nullptr);
}

TEST_F(RunTest, OversizedOrInvalidMarkerIsNotReplayedButReplaced) {
  // One byte over the limit tests the capped read; the short object is small enough to be read but
  // lacks required members.
  for (std::string content : {std::string(kMaxEventBytes + 1, ' '), std::string("{\"schemaVersion\":1}")}) {
    // Without the reset the second round's start would change nothing and the marker would stay
    // invalid.
    test_hooks::reset_diagnostics();
    write("active-native.json", content);
    start(kInstallation, std::nullopt, "native");
    EXPECT_TRUE(spooled().empty());
    auto marker = read_event(read("active-native.json"));
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->runId, diagnostics_state()->runId);
  }
}

TEST_F(RunTest, LauncherSourceLeavesTheMarkerAlone) {
  // The text is no valid event, so any replay or replacement would show; only the "native" source
  // touches this file.
  write("active-native.json", "theirs");
  start();
  EXPECT_EQ(read("active-native.json"), "theirs");
}

TEST(UploadChannel, DeliversWhatWasSentThenReportsTheMissingSender) {
  // Room for two messages, so the third send must fail at once.
  auto [sender, receiver] = make_upload_channel(2);
  EXPECT_TRUE(sender.try_send(UploadMessage::flush));
  EXPECT_TRUE(sender.try_send(UploadMessage::flush));
  EXPECT_FALSE(sender.try_send(UploadMessage::flush));
  { UploadSender gone = std::move(sender); }
  // Both queued messages must still arrive although the sender was destroyed in the block above.
  // Only then does the receiver report a disconnection, which is a different error from the
  // time-out of an idle channel.
  EXPECT_TRUE(receiver.receive_for(std::chrono::milliseconds(0)));
  EXPECT_TRUE(receiver.receive_for(std::chrono::milliseconds(0)));
  EXPECT_EQ(receiver.receive_for(std::chrono::seconds(5)), std::unexpected(ReceiveError::disconnected));
}

TEST(UploadChannel, SendFailsOnceTheReceiverIsGoneAndAWaitEndsOnASend) {
  auto [sender, receiver] = make_upload_channel();
  // Sends after a short pause, so that the receiver is normally already waiting. The 30 seconds
  // below are only an upper bound that keeps a failure from hanging the test.
  std::thread late([&sender] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(sender.try_send(UploadMessage::flush));
  });
  EXPECT_TRUE(receiver.receive_for(std::chrono::seconds(30)));
  // The thread uses the sender by reference, so it has to finish before the sender is tried again
  // here.
  late.join();
  { UploadReceiver gone = std::move(receiver); }
  EXPECT_FALSE(sender.try_send(UploadMessage::flush));
}

}  // namespace
}  // namespace norva::diagnostics
