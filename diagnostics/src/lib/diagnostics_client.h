// The exchange with the product API's diagnostics endpoint: one event per
// request, and what the answer means for its spool file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http/http.h"
#include "diagnostics/src/lib/event.h"
#include "diagnostics/src/lib/upload_state.h"

namespace norva::diagnostics {

inline constexpr std::string_view kDiagnosticsPath = "/v1/diagnostics";
inline constexpr std::size_t kMaxDiagnosticsAnswerBytes = 4096;

enum class UploadOutcome {
  accepted,  // stored by the endpoint
  rejected,  // refused for good
  invalid,   // refused as invalid; a compacted copy may still pass
  deferred,  // no decision: keep the file and try again later
};

struct DiagnosticsClient {
  http::Client http;
  std::string endpoint;  // the full URL events are posted to
};

// "https://" and the product API host this program was built for. Test
// builds post to a closed loopback port instead unless a test names an
// origin, so no test program sends events off the machine.
std::string diagnostics_origin();

#ifdef NORVA_TESTING
namespace test_hooks {
// For the whole process; std::nullopt restores the closed loopback port.
void set_diagnostics_origin(std::optional<std::string> origin);
}  // namespace test_hooks
#endif

// A client for `origin` ("https://host[:port]"): redirects never followed,
// 2 s to connect and 3 s for a whole request.
base::Result<DiagnosticsClient> build_diagnostics_client(std::string_view origin);

// Sends one event. Every transport, protocol or parse problem is `deferred`;
// an event bound to an account the binding does not match is not sent.
UploadOutcome upload_event(const DiagnosticsClient& client, const Event& event,
                           const std::optional<AccountBinding>& binding);

// Whether an event bound to an account may go out under `binding`.
bool binding_allows(const Event& event, const std::optional<AccountBinding>& binding);

}  // namespace norva::diagnostics
