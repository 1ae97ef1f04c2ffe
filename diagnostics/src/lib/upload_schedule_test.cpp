/*
 * Checks the schedule's arithmetic with made-up times, so nothing here sleeps or reads a clock.
 * The run ids are built to give a known jitter, which the expected pass times then include.
 */
#include "diagnostics/src/lib/upload_schedule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norva::diagnostics {
namespace {

using std::chrono::seconds;

// Byte values 'r','u','n','_' and 32 '0' digits: 114+117+110+95+32*48 = 1972; 1972 % 17 = 0.
const std::string kRunZeroJitter = "run_" + std::string(32, '0');
// One digit raised to '7' adds 7.
const std::string kRunJitter7 = "run_7" + std::string(31, '0');

TEST(UploadSchedule, JitterIsTheRunIdsByteSumModulo17) {
  EXPECT_EQ(schedule_jitter_seconds(kRunZeroJitter), 0u);
  EXPECT_EQ(schedule_jitter_seconds(kRunJitter7), 7u);
  // 255 is 15 * 17, so the expected jitter is 0.
  EXPECT_EQ(schedule_jitter_seconds("\xff"), 255u % 17);
  EXPECT_EQ(schedule_jitter_seconds(""), 0u);
}

TEST(UploadSchedule, FirstPassFiveSecondsAfterStartAndAFlushBringsItForward) {
  base::MonotonicTime start{seconds(1000)};
  UploadSchedule schedule(start, kRunJitter7);
  EXPECT_FALSE(schedule.due(start + seconds(4)));
  // The jitter of 7 is not added to the first delay; otherwise the pass would be due only after 12
  // seconds.
  EXPECT_TRUE(schedule.due(start + seconds(5)));
  schedule.bring_forward(start + seconds(1));
  EXPECT_TRUE(schedule.due(start + seconds(1)));
}

TEST(UploadSchedule, BackOffDoublesUpToHalfAnHourAndOneGoodPassResetsIt) {
  struct Step {
    bool failed;
    uint32_t interval;
  };
  // A failure after a good pass doubles from 60 again, giving 120.
  const std::vector<Step> steps = {
      {true, 120},  {true, 240}, {true, 480}, {true, 960}, {true, 1800},
      {true, 1800}, {false, 60}, {true, 120}, {false, 60}, {false, 60},
  };
  base::MonotonicTime now{seconds(0)};
  UploadSchedule schedule(now, kRunJitter7);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    schedule.pass_ended(now, steps[i].failed);
    EXPECT_EQ(schedule.interval_seconds(), steps[i].interval) << i;
    EXPECT_EQ(schedule.next_pass(), now + seconds(steps[i].interval + 7)) << i;
    // Moves well past the planned pass, so the next check shows that the wait counts from the time
    // given, not from the previous plan.
    now += seconds(3600);
  }
}

}  // namespace
}  // namespace norva::diagnostics
