// The control plane's signed answer, also kept as the cached decision.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/json/record.h"

namespace norva::launcher {

struct SignedEnvelope {
  uint32_t schemaVersion = 0;
  std::string keyId;
  std::string payload;    // unpadded base64url of the decision JSON
  std::string signature;  // unpadded base64url of the Ed25519 signature
  bool operator==(const SignedEnvelope&) const = default;
};
NORVA_RECORD(SignedEnvelope, schemaVersion, keyId, payload, signature);

base::Result<SignedEnvelope> read_signed_envelope(std::string_view json);

}  // namespace norva::launcher
