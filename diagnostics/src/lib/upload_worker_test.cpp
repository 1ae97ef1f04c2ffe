/*
 * Drives UploadLoop without a thread: the test clock moves only when a test advances it, and step
 * is called with a zero wait, so each wake-up happens at a known second. The fixture's pass
 * callback notes the time of each pass relative to the start and returns the scripted outcome, and
 * the tests compare those times with the expected schedule. The schedule and the upload memory
 * live inside the loop, so what one step leaves behind decides what the next one does.
 */
#include "diagnostics/src/lib/upload_worker.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/time/clock.h"

namespace norva::diagnostics {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The expected times in the tests rest on this id: the regular gap is 60 + 7 = 67 seconds, so a
// different id would shift them.
const std::string kRunId = "run_7" + std::string(31, '0');  // jitter 7 s
constexpr milliseconds kNoWait{0};

// Drives the loop one wake-up at a time under a frozen clock, with a pass
// that records when it ran and ends as scripted.
class UploadLoopTest : public ::testing::Test {
 protected:
  UploadLoopTest()
      : channel_(make_upload_channel()), loop_(channel_.second, kRunId, [this](UploadMemory& memory) {
          passes_.push_back(base::monotonic_now() - start_);
          // Latched: once a pass has reached the upload step the flag stays true, even if the
          // script is switched back.
          memory.upload_step_reached = memory.upload_step_reached || reach_upload_step_;
          return fail_passes_ ? PassEnd::failed : PassEnd::completed;
        }) {}

  // Moves the clock in one-second wake-ups, as the thread would see it.
  void run_for(seconds span) {
    // The clock moves before the step, so a pass due at second 5 is recorded as exactly 5 seconds.
    // The span must be whole seconds.
    for (seconds s{0}; s < span; ++s) {
      clock_.advance(seconds(1));
      ASSERT_TRUE(loop_.step(kNoWait));
    }
  }
  void flush() { ASSERT_TRUE(channel_.first.try_send(UploadMessage::flush)); }

  // Declaration order matters here: the clock is installed before start_ reads it, and channel_
  // exists before loop_, which keeps a reference to the receiving end.
  base::ScopedTestClock clock_;
  base::MonotonicTime start_ = base::monotonic_now();
  std::pair<UploadSender, UploadReceiver> channel_;
  std::vector<base::MonotonicTime::duration> passes_;
  bool reach_upload_step_ = false;
  bool fail_passes_ = false;
  UploadLoop loop_;
};

TEST_F(UploadLoopTest, FirstPassAfterFiveSecondsThenEveryMinutePlusJitter) {
  run_for(seconds(4));
  EXPECT_TRUE(passes_.empty());
  run_for(seconds(1 + 67 + 67));
  EXPECT_EQ(passes_, (std::vector<base::MonotonicTime::duration>{seconds(5), seconds(72), seconds(139)}));
}

// The gap doubles with each failure and the jitter is added on top: 5, then 5 + 120 + 7 = 132,
// then 132 + 240 + 7 = 379. The third failure leaves the interval at 480.
TEST_F(UploadLoopTest, FailedPassesBackOff) {
  fail_passes_ = true;
  run_for(seconds(5 + 127 + 247));
  EXPECT_EQ(passes_, (std::vector<base::MonotonicTime::duration>{seconds(5), seconds(132), seconds(379)}));
  EXPECT_EQ(loop_.schedule().interval_seconds(), 480u);
}

TEST_F(UploadLoopTest, FlushHurriesOnlyUntilAPassReachedTheUploadStep) {
  clock_.advance(seconds(1));
  flush();
  ASSERT_TRUE(loop_.step(kNoWait));
  ASSERT_EQ(passes_.size(), 1u) << "a flush before the first upload runs a pass at once";

  flush();
  ASSERT_TRUE(loop_.step(kNoWait));
  EXPECT_EQ(passes_.size(), 2u) << "no event reached the upload step yet";

  reach_upload_step_ = true;
  flush();
  ASSERT_TRUE(loop_.step(kNoWait));
  ASSERT_EQ(passes_.size(), 3u);
  EXPECT_TRUE(loop_.memory().upload_step_reached);

  flush();
  ASSERT_TRUE(loop_.step(kNoWait));
  // The last pass ran at second 1, so the next is due at 1 + 67 = 68. These wake-ups end at 67,
  // one short, and the single one after them runs the pass.
  run_for(seconds(66));
  EXPECT_EQ(passes_.size(), 3u) << "after the first upload the schedule stands";
  run_for(seconds(1));
  EXPECT_EQ(passes_.size(), 4u);
}

TEST_F(UploadLoopTest, EndsOnceNoSenderIsLeftAfterTheLastMessages) {
  flush();
  { UploadSender gone = std::move(channel_.first); }
  EXPECT_TRUE(loop_.step(kNoWait)) << "a message sent before the sender went is still taken";
  EXPECT_EQ(passes_.size(), 1u);
  EXPECT_FALSE(loop_.step(kNoWait));
}

}  // namespace
}  // namespace norva::diagnostics
