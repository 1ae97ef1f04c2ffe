// Small text checks shared by the room-invite and map link parsers.
#pragma once

#include <cstddef>
#include <string_view>

namespace norva::launcher {

// 1 to `max_bytes` bytes, each an ASCII letter, a digit, "_" or "-": the only
// characters that may reach a request file's name or record.
bool is_link_token(std::string_view text, std::size_t max_bytes);

}  // namespace norva::launcher
