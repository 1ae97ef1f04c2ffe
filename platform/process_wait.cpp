/*
 * Builds the blocking wait and the immediate query on wait_until by picking the farthest or the
 * earliest deadline.
 */
#include "platform/process.h"

namespace norva::platform {

base::Result<uint32_t> Process::wait() {
  auto code = wait_until(MonotonicTime::max());
  if (!code) return std::unexpected(std::move(code.error()));
  if (!*code) return base::fail("processo ainda em execucao");
  return **code;
}

base::Result<uint32_t> Process::exit_code() {
  auto code = wait_until(MonotonicTime::min());
  if (!code) return std::unexpected(std::move(code.error()));
  // An empty value means the process still runs; callers get that as an error.
  if (!*code) return base::fail("processo ainda em execucao");
  return **code;
}

}  // namespace norva::platform
