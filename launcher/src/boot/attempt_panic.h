// The client's panic receipt beside the boot receipt ("<token>.panic.json"), taken after an attempt.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace norva::launcher {

// The panic signature when the client ended with code 101 and the receipt belongs to this build,
// token and process. The receipt is deleted in every case, so no later attempt is blamed for it.
std::optional<std::string> take_attempt_panic_receipt(const std::filesystem::path& receipt_path,
                                                      std::string_view build_id, std::string_view token,
                                                      uint32_t process_id, std::optional<uint32_t> exit_code);

}  // namespace norva::launcher
