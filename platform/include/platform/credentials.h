// The current user's saved credentials. Win32: CredEnumerateW, CredDeleteW and CredFree (and
// CredWriteW for tests). POSIX has no credential manager: a file-backed stand-in, one line
// "<type> <target>" per credential in $XDG_CONFIG_HOME/norva-credentials (or
// ~/.config/norva-credentials), answers with the same Windows codes, so the feature stays testable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace norva::platform {

inline constexpr uint32_t kCredentialTypeGeneric = 1;         // CRED_TYPE_GENERIC
inline constexpr uint32_t kCredentialTypeDomainPassword = 2;  // CRED_TYPE_DOMAIN_PASSWORD
inline constexpr int64_t kCredentialNotFoundCode = 1168;      // ERROR_NOT_FOUND

struct StoredCredential {
  std::string target;  // as stored
  uint32_t type = 0;
};

// The credentials whose target matches `filter` (a prefix followed by "*", ASCII case ignored).
// None at all is an error with the code kCredentialNotFoundCode, as CredEnumerateW reports it.
base::Result<std::vector<StoredCredential>> enumerate_credentials(std::string_view filter);

// Deletes one credential; absent: an error with kCredentialNotFoundCode.
base::Result<void> delete_credential(std::string_view target, uint32_t type);

#ifdef NORVA_TESTING
// Stores (or replaces) a credential with a user name and a secret, as a client would.
base::Result<void> write_credential(std::string_view target, uint32_t type, std::string_view user_name,
                                    std::string_view secret);
#endif

}  // namespace norva::platform
