/*
 * Turns a refused status or a transport error into a message, an optional pause before one more
 * attempt and a connect flag. A status goes through status_failure_text and status_retry_delay, a
 * broken request or body read through classify_download_failure. An absent delay means no retry,
 * and nothing here sleeps or counts attempts: both are left to the caller.
 */
#include "launcher/src/install/download_failure.h"

#include <cstdint>
#include <string>

namespace norva::launcher {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// In seconds. A server asking for more gets no second attempt rather than an early one.
constexpr uint64_t kLongestRetryAfter = 5;

bool retryable_status(int status) {
  return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// Delay-seconds only: a date, a fraction or a sign other than one "+" means no retry.
std::optional<uint64_t> retry_after_seconds(std::string_view value) {
  if (!http::is_plain_header_value(value)) return std::nullopt;
  value = http::trim_header_blanks(value);
  // One "+" goes; in "++3" the second stays and fails the digit test below.
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so the result cannot wrap: with 1844674407370955161 read so far,
    // a next digit 5 just fits and 6 is refused.
    if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

bool is_timeout(const http::HttpError& error) {
  return error.kind == http::FailureKind::timeout || error.io == http::IoKind::timed_out;
}

// A failure that a fresh connection may well not meet again.
bool is_transient(const http::HttpError& error) {
  using http::IoKind;
  // These two kinds count whatever io says; the others, a connect failure included, need one of
  // the io values below.
  if (error.kind == http::FailureKind::timeout || error.kind == http::FailureKind::receive) return true;
  return error.io == IoKind::connection_reset || error.io == IoKind::connection_aborted ||
         error.io == IoKind::timed_out || error.io == IoKind::unexpected_eof;
}

bool is_connect_failure(const http::HttpError& error) {
  return error.kind == http::FailureKind::connect || error.kind == http::FailureKind::certificate;
}

}  // namespace

std::string_view status_failure_text(int status) {
  if (status == 401 || status == 403) return "download acesso recusado";
  if (status == 429) return "download limitado pelo servidor";
  if (status >= 500 && status <= 599) return "download servidor indisponivel";
  return "servidor recusou o download";
}

std::optional<milliseconds> status_retry_delay(int status, const http::Headers& headers) {
  if (!retryable_status(status)) return std::nullopt;
  const auto header = headers.get("retry-after");
  if (!header) return kDownloadRetryPause;
  const auto value = retry_after_seconds(*header);
  // A header that is there but unreadable forbids the retry, unlike a missing one; 0 still waits
  // the default 500 ms.
  if (!value || *value > kLongestRetryAfter) return std::nullopt;
  if (*value == 0) return kDownloadRetryPause;
  return std::chrono::duration_cast<milliseconds>(seconds(*value));
}

DownloadFailure classify_download_failure(std::string message, const http::HttpError& error) {
  DownloadFailure failure;
  failure.message = is_timeout(error) ? "download sem progresso: " + message : std::move(message);
  if (is_transient(error)) failure.retryDelay = kDownloadRetryPause;
  failure.connectFailure = is_connect_failure(error);
  return failure;
}

}  // namespace norva::launcher
