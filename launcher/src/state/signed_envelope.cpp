/*
 * Parses a signed envelope from JSON; the signature is not checked here.
 */
#include "launcher/src/state/signed_envelope.h"

namespace norva::launcher {

base::Result<SignedEnvelope> read_signed_envelope(std::string_view json) {
  return json::read_record<SignedEnvelope>(json);
}

}  // namespace norva::launcher
