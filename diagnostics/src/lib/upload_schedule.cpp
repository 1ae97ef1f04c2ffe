/*
 * Computes the per-run jitter and sets the time of the next pass from the end of the last one.
 */
#include "diagnostics/src/lib/upload_schedule.h"

#include <algorithm>

namespace norva::diagnostics {

uint32_t schedule_jitter_seconds(std::string_view run_id) {
  uint64_t sum = 0;
  // The cast keeps bytes above 127 positive where char is signed.
  for (char c : run_id) sum += static_cast<unsigned char>(c);
  return static_cast<uint32_t>(sum % 17);
}

UploadSchedule::UploadSchedule(base::MonotonicTime start, std::string_view run_id)
    : next_pass_(start + kFirstPassDelay), jitter_seconds_(schedule_jitter_seconds(run_id)) {}

void UploadSchedule::pass_ended(base::MonotonicTime now, bool failed) {
  // The cap applies before the jitter: 960 doubles to 1920, becomes 1800, and the wait can reach
  // 1816 seconds.
  interval_seconds_ = failed ? std::min(interval_seconds_ * 2, kMaxPassIntervalSeconds) : kPassIntervalSeconds;
  next_pass_ = now + std::chrono::seconds(interval_seconds_ + jitter_seconds_);
}

}  // namespace norva::diagnostics
