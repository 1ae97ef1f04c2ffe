// How a failed download attempt is judged: the text a refused status gets, the pause a
// retry-after header allows, and whether a transport failure is worth a second attempt.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "base/http/http_headers.h"
#include "launcher/src/install/download.h"

namespace norva::launcher {

inline constexpr std::chrono::milliseconds kDownloadRetryPause{500};

// The failure text of a status from 400 to 599.
std::string_view status_failure_text(int status);

// The pause before retrying a refused status, or none: only 408, 429, 500, 502, 503 and 504,
// and only when their retry-after (delay in seconds, at most 5) allows it.
std::optional<std::chrono::milliseconds> status_retry_delay(int status, const http::Headers& headers);

}  // namespace norva::launcher
