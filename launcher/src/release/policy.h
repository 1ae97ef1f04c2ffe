// The release policy: the signed envelope's verification and the checks that
// every release decision passes before a flow acts on it. Every error is one
// text without a context; callers add their own.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/time/rfc3339.h"
#include "launcher/src/release/decision.h"
#include "launcher/src/release/release_keys.h"
#include "launcher/src/release/release_request.h"
#include "launcher/src/state/signed_envelope.h"

namespace norva::launcher {

// The system clock as an instant, read right before a verification.
base::Instant release_clock_now();

// An RFC 3339 date-time of the decision; `key` names the field in the error.
base::Result<base::Instant> parse_decision_time(std::string_view text, std::string_view key);

base::Result<void> validate_update_artifact(const UpdateArtifact& artifact);

// `offline` is false for a decision fetched just now and true for the cached
// one used without the network; it picks the expiry.
base::Result<void> validate_release_decision(const DecisionPayload& decision, const ReleaseRequest& expected,
                                             base::Instant now, bool offline);

// The signature checked and the payload read, the decision not yet checked: for a caller that
// must learn which request the decision answered before it can check it.
base::Result<DecisionPayload> open_signed_envelope(const TrustedReleaseKeys& keys, const SignedEnvelope& envelope);

// Signature first, then the payload is read and the decision checked; only a
// decision that passed everything is returned.
base::Result<DecisionPayload> verify_signed_envelope(const TrustedReleaseKeys& keys, const SignedEnvelope& envelope,
                                                     const ReleaseRequest& expected, base::Instant now, bool offline);

}  // namespace norva::launcher
