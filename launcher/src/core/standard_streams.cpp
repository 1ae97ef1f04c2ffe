/*
 * Writes text to stdout or stderr by explicit length, so embedded nulls pass through, and flushes
 * after each write instead of leaving it buffered.
 */
#include "launcher/src/core/standard_streams.h"

#include <cstdio>

namespace norva::launcher {
namespace {

void write_stream(FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

void write_standard_output(std::string_view text) { write_stream(stdout, text); }
void write_standard_error(std::string_view text) { write_stream(stderr, text); }

}  // namespace norva::launcher
