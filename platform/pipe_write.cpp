/*
 * Repeats partial writes until nothing is left; the deadline is absolute, so it bounds the whole
 * call.
 */
#include "platform/pipe.h"

namespace norva::platform {

base::Result<void> PipeWriter::write_all(std::string_view bytes, MonotonicTime deadline) {
  auto rest = std::as_bytes(std::span(bytes));
  while (!rest.empty()) {
    auto put = write(rest, deadline);
    if (!put) return std::unexpected(std::move(put.error()));
    rest = rest.subspan(*put);
  }
  return {};
}

}  // namespace norva::platform
