/*
 * Checks the three judgements made on a failed download: pause, status text and transport error.
 * Tables of cases go through the real functions, and the status texts also go on to
 * classify_failure_text, so the wording on one side and the reasons on the other are held
 * together. A failed check prints the status, text or index of its case.
 */
#include "launcher/src/install/download_failure.h"

#include <gtest/gtest.h>

#include "launcher/src/failure/failure_classification.h"

namespace norva::launcher {
namespace {

using std::chrono::milliseconds;

// nullopt leaves the header out, while "" adds an empty one: with 503 the first waits 500 ms and
// the second gives no retry.
std::optional<milliseconds> delay(int status, std::optional<std::string> retry_after) {
  http::Headers headers;
  if (retry_after) headers.add("Retry-After", *retry_after);
  return status_retry_delay(status, headers);
}

TEST(DownloadFailureTest, RetryAfterDecidesThePauseOfRetryableStatuses) {
  struct Case {
    int status;
    std::optional<std::string> header;
    std::optional<milliseconds> pause;
  };
  const std::optional<milliseconds> none;
  // The two 20-digit values end in none by different paths: the one ending in 615 is the largest
  // uint64_t and fails the limit of 5, the one ending in 616 does not fit at all. Leading zeros
  // add nothing, so the long zero-padded 5 still passes. The split literal "\xc2\xa0" "2" keeps
  // the 2 out of the hex escape.
  const Case cases[] = {
      {503, std::nullopt, milliseconds(500)},
      {503, "0", milliseconds(500)},
      {503, "1", milliseconds(1000)},
      {503, "5", milliseconds(5000)},
      {503, "6", none},
      {503, " \t+3 ", milliseconds(3000)},
      {503, "+", none},
      {503, "-", none},
      {503, "", none},
      {503, "   ", none},
      {503, "-1", none},
      {503, "++3", none},
      {503, "1.5", none},
      {503, "3 s", none},
      {503, "Wed, 21 Oct 2015 07:28:00 GMT", none},
      {503, "18446744073709551615", none},
      {503, "18446744073709551616", none},
      {503, "00000000000000000000000005", milliseconds(5000)},
      {503, "2\x7f", none},
      {503, "\xc2\xa0" "2", none},
      {408, std::nullopt, milliseconds(500)},
      {429, "2", milliseconds(2000)},
      {500, std::nullopt, milliseconds(500)},
      {502, std::nullopt, milliseconds(500)},
      {504, std::nullopt, milliseconds(500)},
      {501, std::nullopt, none},
      {501, "1", none},
      {404, "1", none},
      {403, std::nullopt, none},
      {505, std::nullopt, none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(delay(c.status, c.header), c.pause) << c.status << " retry-after " << c.header.value_or("<none>");
  }
}

TEST(DownloadFailureTest, StatusTextsAreClassifiedAsTheirReasons) {
  // 408 is retryable, yet its text is the general one, as for 400 and 404; 599 is the upper edge
  // of the server-error range.
  const std::pair<int, const char*> cases[] = {
      {401, "download-access-denied"},   {403, "download-access-denied"},    {429, "download-rate-limited"},
      {500, "download-server-error"},    {599, "download-server-error"},     {404, "download-transport-failed"},
      {400, "download-transport-failed"}, {408, "download-transport-failed"},
  };
  for (const auto& [status, reason] : cases) {
    const std::string text = std::string(status_failure_text(status)) + ": HTTP status " + std::to_string(status);
    const auto diagnosis = classify_failure_text(text);
    // Stops here when no rule knows the text, since the next check dereferences the result.
    ASSERT_TRUE(diagnosis) << text;
    EXPECT_EQ(diagnosis->reason, reason) << text;
  }
}

// Kind and io are set separately because the classification reads both; the text "x" plays no part
// in it.
http::HttpError error_of(http::FailureKind kind, http::IoKind io = http::IoKind::none) {
  http::HttpError error;
  error.kind = kind;
  error.io = io;
  error.error = base::Error("x");
  return error;
}

TEST(DownloadFailureTest, TransportErrorsDecideRetryAndConnectFlag) {
  using http::FailureKind;
  using http::IoKind;
  struct Case {
    http::HttpError error;
    bool idle_prefix;
    bool retry;
    bool connect;
  };
  // A reset while connecting sets both retry and the connect flag, a refused connection only the
  // flag. The idle prefix can come from either field: receive with timed_out gets it, receive with
  // unexpected_eof does not.
  const Case cases[] = {
      {error_of(FailureKind::timeout), true, true, false},
      {error_of(FailureKind::receive, IoKind::timed_out), true, true, false},
      {error_of(FailureKind::receive, IoKind::unexpected_eof), false, true, false},
      {error_of(FailureKind::other, IoKind::connection_reset), false, true, false},
      {error_of(FailureKind::other, IoKind::connection_aborted), false, true, false},
      {error_of(FailureKind::connect, IoKind::connection_refused), false, false, true},
      {error_of(FailureKind::connect, IoKind::connection_reset), false, true, true},
      {error_of(FailureKind::certificate), false, false, true},
      {error_of(FailureKind::invalid_request), false, false, false},
      {error_of(FailureKind::other), false, false, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const DownloadFailure f = classify_download_failure("download interrompido: x", cases[i].error);
    EXPECT_EQ(f.message, cases[i].idle_prefix ? "download sem progresso: download interrompido: x"
                                              : "download interrompido: x")
        << i;
    EXPECT_EQ(f.retryDelay.has_value(), cases[i].retry) << i;
    if (f.retryDelay) {
      EXPECT_EQ(*f.retryDelay, milliseconds(500)) << i;
    }
    EXPECT_EQ(f.connectFailure, cases[i].connect) << i;
  }
}

}  // namespace
}  // namespace norva::launcher
