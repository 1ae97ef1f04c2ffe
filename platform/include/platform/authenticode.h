// The Authenticode signer of a file. Win32: WinVerifyTrust (WINTRUST_ACTION_GENERIC_VERIFY_V2, no
// user interface, whole-chain revocation from cached data only), WTHelperProvDataFromStateData,
// WTHelperGetProvSignerFromChain, WTHelperGetProvCertFromChain, CryptEncodeObjectEx for the
// public key; the verification state is always closed. POSIX: Linux has no Authenticode; the
// stand-in reports it as unavailable, without a verdict.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/handle.h"

namespace norva::platform {

// Who signed: the signer certificate's DER subject name and its DER SubjectPublicKeyInfo.
struct AuthenticodeSigner {
  std::vector<uint8_t> subject;
  std::vector<uint8_t> public_key;
  bool operator==(const AuthenticodeSigner&) const = default;
};

enum class AuthenticodeFailure {
  refused,                  // WinVerifyTrust returned non-zero: `hresult` holds it
  signer_unavailable,       // no provider data, or no signer
  chain_unavailable,        // signer 0 missing, with an error, or without a chain
  certificate_unavailable,  // certificate 0 or its context missing
  subject_unavailable,      // no certificate info
  subject_invalid,          // subject of 0 or more than kMaxSignerSubjectBytes bytes, or no public key
  not_available,            // this system has no Authenticode
};

struct AuthenticodeError {
  AuthenticodeFailure failure = AuthenticodeFailure::not_available;
  std::optional<uint32_t> hresult;
};

inline constexpr size_t kMaxSignerSubjectBytes = 16384;

struct AuthenticodeResult {
  std::optional<AuthenticodeSigner> signer;  // present on success
  AuthenticodeError error;                   // meaningful without a signer
};

// Verifies the file at `path` through its open handle (which stays open; its position may move).
AuthenticodeResult verify_authenticode(const std::filesystem::path& path, NativeHandle handle);

}  // namespace norva::platform
