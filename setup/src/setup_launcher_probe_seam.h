// Test builds only: Authenticode verdicts scripted per file digest, for systems without
// Authenticode and for cases no real signature can produce. The file named by
// NORVA_TEST_AUTHENTICODE (read by every process, so a started setup sees it too) holds lines
//   <sha256 hex> signer <subject hex> <public key hex>
//   <sha256 hex> hresult <8 hex digits>
// A file whose digest is not listed gets the system's own answer.
//
// NORVA_TEST_SELFCHECK_MS, when set, replaces the self-check's run time: tests that start many
// launchers at once under Wine on a busy machine give each more than the shipped 3 seconds, while
// the test of that limit runs without it.
//
// NORVA_TEST_SANDBOX_KEY, when set (letters and digits only), is appended to the sandbox mode's
// uninstall key: tests running at once share one registry under Wine, and each needs a key of its
// own.
#pragma once

#ifdef NORVA_TESTING

#include <chrono>
#include <optional>
#include <string>

#include "platform/authenticode.h"
#include "platform/file.h"

namespace norva::setup::testing_seam {

inline constexpr const char* kAuthenticodeScriptVariable = "NORVA_TEST_AUTHENTICODE";
inline constexpr const char* kSelfcheckTimeVariable = "NORVA_TEST_SELFCHECK_MS";
inline constexpr const char* kSandboxKeyVariable = "NORVA_TEST_SANDBOX_KEY";

// The scripted verdict for the open file (read from its start; the position is left at 0).
std::optional<platform::AuthenticodeResult> scripted_authenticode(platform::File& file);

// The run time NORVA_TEST_SELFCHECK_MS sets (a positive number of milliseconds), if any.
std::optional<std::chrono::milliseconds> selfcheck_run_time();

// What NORVA_TEST_SANDBOX_KEY adds to the sandbox key ("" when unset or not letters and digits).
std::string sandbox_key_suffix();

}  // namespace norva::setup::testing_seam

#endif  // NORVA_TESTING
