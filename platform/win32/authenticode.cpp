/*
 * Asks WinVerifyTrust whether a file's Authenticode signature holds and, if it does, hands back
 * the signer's encoded subject and public key. The verify call leaves its findings in a state that
 * stays open until a second call closes it, and the signer is read in between. Any step that fails
 * ends in a result with a failure code and no signer.
 */
#include "platform/authenticode.h"

#include <windows.h>
// After windows.h: they need its types.
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <string>

namespace norva::platform {

namespace {

constexpr DWORD kProviderFlags = 0x3080;  // chain without root | cached URLs only | no MD2/MD4

AuthenticodeResult failed(AuthenticodeFailure failure, std::optional<uint32_t> hresult = std::nullopt) {
  return {std::nullopt, {failure, hresult}};
}

std::optional<std::vector<uint8_t>> encoded_public_key(const CERT_INFO& info) {
  BYTE* encoded = nullptr;
  DWORD length = 0;
  if (!::CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, &info.SubjectPublicKeyInfo,
                             CRYPT_ENCODE_ALLOC_FLAG, nullptr, &encoded, &length))
    return std::nullopt;
  // The API allocated this buffer because of CRYPT_ENCODE_ALLOC_FLAG, so it is copied out and then
  // given back with LocalFree.
  std::vector<uint8_t> bytes(encoded, encoded + length);
  ::LocalFree(encoded);
  return bytes;
}

// Steps after a successful verification, while the state is still open.
AuthenticodeResult signer_of(HANDLE state) {
  CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(state);
  if (provider == nullptr || provider->csSigners == 0) return failed(AuthenticodeFailure::signer_unavailable);
  // Index 0 with FALSE picks the first primary signer, not a countersigner such as a timestamp.
  CRYPT_PROVIDER_SGNR* signer = ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
  if (signer == nullptr || signer->dwError != 0 || signer->csCertChain == 0)
    return failed(AuthenticodeFailure::chain_unavailable);
  // Entry 0 of the chain is the signing certificate itself; its issuers come after it.
  CRYPT_PROVIDER_CERT* cert = ::WTHelperGetProvCertFromChain(signer, 0);
  if (cert == nullptr || cert->pCert == nullptr) return failed(AuthenticodeFailure::certificate_unavailable);
  const CERT_INFO* info = cert->pCert->pCertInfo;
  if (info == nullptr) return failed(AuthenticodeFailure::subject_unavailable);
  const CERT_NAME_BLOB& subject = info->Subject;
  if (subject.pbData == nullptr || subject.cbData == 0 || subject.cbData > kMaxSignerSubjectBytes)
    return failed(AuthenticodeFailure::subject_invalid);
  auto key = encoded_public_key(*info);
  if (!key || key->empty()) return failed(AuthenticodeFailure::subject_invalid);
  AuthenticodeSigner out;
  // The subject is kept as encoded bytes, not as display text. Both fields are copies, so they
  // outlive the state.
  out.subject.assign(subject.pbData, subject.pbData + subject.cbData);
  out.public_key = std::move(*key);
  return {std::move(out), {}};
}

}  // namespace

AuthenticodeResult verify_authenticode(const std::filesystem::path& path, NativeHandle handle) {
  std::wstring wide = path.wstring();  // NUL-terminated by c_str()
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof(file);
  // This points into `wide`, and `data` points to `file`, so both must live until the close call.
  file.pcwszFilePath = wide.c_str();
  file.hFile = handle;
  file.pgKnownSubject = nullptr;

  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  data.pPolicyCallbackData = nullptr;
  data.pSIPClientData = nullptr;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.hWVTStateData = nullptr;
  data.pwszURLReference = nullptr;
  data.dwProvFlags = kProviderFlags;
  // No signature settings: zero from the initialiser (mingw-w64 does not declare the member).

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // Only zero means verified. Other values keep their bits in the result: TRUST_E_NOSIGNATURE is
  // negative as a LONG and comes out as 0x800B0100.
  const LONG status = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  AuthenticodeResult result =
      status != 0 ? failed(AuthenticodeFailure::refused, static_cast<uint32_t>(status)) : signer_of(data.hWVTStateData);
  // The state is released whatever the verdict; the close call's own result tells nothing more.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  (void)::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return result;
}

}  // namespace norva::platform
