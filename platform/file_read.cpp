/*
 * Builds the capped read and the text form of write_all on top of File's own calls on byte spans.
 */
#include <algorithm>

#include "platform/file.h"

namespace norva::platform {

base::Result<std::string> File::read_up_to(size_t limit) {
  std::string out;
  constexpr size_t kChunk = 64 * 1024;
  while (out.size() < limit) {
    size_t old_size = out.size();
    out.resize(old_size + std::min(kChunk, limit - old_size));
    auto got = read(std::as_writable_bytes(std::span(out).subspan(old_size)));
    if (!got) return std::unexpected(std::move(got.error()));
    // Cuts off the part a short read left unfilled, so the next pass appends right after the bytes
    // received.
    out.resize(old_size + *got);
    if (*got == 0) break;
  }
  return out;
}

base::Result<void> File::write_all(std::string_view bytes) { return write_all(std::as_bytes(std::span(bytes))); }

}  // namespace norva::platform
