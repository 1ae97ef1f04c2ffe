#include "platform/authenticode.h"

namespace norva::platform {

// Linux has no Authenticode and a Linux launcher is no PE file: nothing can be verified, so the
// answer is "unavailable" rather than "unsigned", which would refuse every launcher.
AuthenticodeResult verify_authenticode(const std::filesystem::path&, NativeHandle) {
  return {std::nullopt, {AuthenticodeFailure::not_available, std::nullopt}};
}

}  // namespace norva::platform
