// The launcher's one exchange with the release control plane.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/json/record.h"
#include "launcher/src/release/decision.h"
#include "launcher/src/release/http_clients.h"
#include "launcher/src/release/release_keys.h"
#include "launcher/src/release/release_request.h"
#include "launcher/src/state/signed_envelope.h"

namespace norva::launcher {

// The control plane's answer body.
struct EvaluateResponse {
  bool ok = false;
  SignedEnvelope envelope;
};
NORVA_RECORD(EvaluateResponse, ok, envelope);

struct ReleaseEvaluation {
  DecisionPayload decision;  // passed the online checks
  SignedEnvelope envelope;   // exactly as received
};

// A valid envelope is far below this; a longer answer is refused rather than
// buffered without bound.
inline constexpr size_t kEvaluateAnswerMaxBytes = 1 << 20;

base::Result<ReleaseEvaluation> evaluate_release(const LauncherHttpClients& clients, const TrustedReleaseKeys& keys,
                                                 const ReleaseRequest& request);

// The same against another base address (tests exercise the address checks).
base::Result<ReleaseEvaluation> evaluate_release_at(std::string_view base_address, const LauncherHttpClients& clients,
                                                    const TrustedReleaseKeys& keys, const ReleaseRequest& request);

}  // namespace norva::launcher
