/*
 * Lists, deletes and, in test builds, writes entries of the current user's Windows credential
 * store. Text is widened on the way in and narrowed on the way out, and a refused call returns the
 * system's last error.
 */
#include "platform/credentials.h"

#include <windows.h>
// after windows.h, which it needs
#include <wincred.h>

#include "platform/win32/os_error.h"
#include "platform/win32/text.h"

namespace norva::platform {

// With no match CredEnumerateW itself fails, so the caller gets an error and not an empty list.
base::Result<std::vector<StoredCredential>> enumerate_credentials(std::string_view filter) {
  DWORD count = 0;
  PCREDENTIALW* credentials = nullptr;
  if (!::CredEnumerateW(win32::widen(filter).c_str(), 0, &count, &credentials)) return win32::fail_last();
  std::vector<StoredCredential> found;
  for (DWORD i = 0; i < count; ++i) {
    const CREDENTIALW* credential = credentials[i];
    if (credential == nullptr || credential->TargetName == nullptr) continue;
    // The array and its entries are one allocation that CredFree releases, so the name is
    // converted to a string of its own first.
    found.push_back({win32::narrow(credential->TargetName), credential->Type});
  }
  ::CredFree(credentials);
  return found;
}

// Target and type together identify a credential, so `type` must be the one the listing gave.
base::Result<void> delete_credential(std::string_view target, uint32_t type) {
  if (!::CredDeleteW(win32::widen(target).c_str(), type, 0)) return win32::fail_last();
  return {};
}

#ifdef NORVA_TESTING

base::Result<void> write_credential(std::string_view target, uint32_t type, std::string_view user_name,
                                    std::string_view secret) {
  // CREDENTIALW takes non-const pointers, hence these local copies, which must outlive the write.
  std::wstring target_text = win32::widen(target);
  std::wstring user_text = win32::widen(user_name);
  std::string blob(secret);
  CREDENTIALW credential{};
  credential.Type = type;
  credential.TargetName = target_text.data();
  credential.UserName = user_text.data();
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
  // The entry outlasts the process and the logon session, so it stays until it is deleted.
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  if (!::CredWriteW(&credential, 0)) return win32::fail_last();
  return {};
}

#endif  // NORVA_TESTING

}  // namespace norva::platform
