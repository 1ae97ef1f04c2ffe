// When the upload thread runs its passes: a first pass soon after start, then
// a steady interval that doubles after each failed pass up to a ceiling.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/time/clock.h"

namespace norva::diagnostics {

inline constexpr std::chrono::seconds kFirstPassDelay{5};
inline constexpr uint32_t kPassIntervalSeconds = 60;
inline constexpr uint32_t kMaxPassIntervalSeconds = 1800;
// The longest single wait of the thread, so that it notices time and a
// closed channel promptly.
inline constexpr std::chrono::milliseconds kUploadWakeInterval{1000};

// The same 0 to 16 seconds for a whole run, so that launchers started
// together spread their passes.
uint32_t schedule_jitter_seconds(std::string_view run_id);

class UploadSchedule {
 public:
  UploadSchedule(base::MonotonicTime start, std::string_view run_id);

  bool due(base::MonotonicTime now) const { return now >= next_pass_; }
  // A flush request: the next pass starts at the next wake-up.
  void bring_forward(base::MonotonicTime now) { next_pass_ = now; }
  // Places the next pass after one that ended at `now`.
  void pass_ended(base::MonotonicTime now, bool failed);

  base::MonotonicTime next_pass() const { return next_pass_; }
  uint32_t interval_seconds() const { return interval_seconds_; }

 private:
  base::MonotonicTime next_pass_;
  uint32_t interval_seconds_ = kPassIntervalSeconds;
  uint32_t jitter_seconds_;
};

}  // namespace norva::diagnostics
