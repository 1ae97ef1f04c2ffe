// Test builds only: Authenticode verdicts scripted per file digest, for systems without
// Authenticode and for cases no real signature can produce. The file named by
// NORVA_TEST_AUTHENTICODE (read by every process, so a started setup sees it too) holds lines
//   <sha256 hex> signer <subject hex> <public key hex>
//   <sha256 hex> hresult <8 hex digits>
// A file whose digest is not listed gets the system's own answer.
#pragma once

#ifdef NORVA_TESTING

#include <optional>

#include "platform/authenticode.h"
#include "platform/file.h"

namespace norva::setup::testing_seam {

inline constexpr const char* kAuthenticodeScriptVariable = "NORVA_TEST_AUTHENTICODE";

// The scripted verdict for the open file (read from its start; the position is left at 0).
std::optional<platform::AuthenticodeResult> scripted_authenticode(platform::File& file);

}  // namespace norva::setup::testing_seam

#endif  // NORVA_TESTING
