// Cryptographically secure random bytes from the system. Win32: BCryptGenRandom with
// BCRYPT_USE_SYSTEM_PREFERRED_RNG; Linux: getrandom.
#pragma once

#include <cstddef>
#include <span>

namespace norva::platform {

// Fills every byte. The system generator does not fail once the system is up; should it refuse,
// the process aborts rather than go on with predictable bytes.
void fill_random(std::span<std::byte> out);

}  // namespace norva::platform
