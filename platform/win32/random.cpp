#include "platform/random.h"

#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

namespace norva::platform {

// The system-preferred generator needs no algorithm handle; Wine lacks the newer ProcessPrng.
void fill_random(std::span<std::byte> out) {
  while (!out.empty()) {
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(out.size(), 1u << 30));
    NTSTATUS status =
        ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status != 0) std::abort();
    out = out.subspan(chunk);
  }
}

}  // namespace norva::platform
