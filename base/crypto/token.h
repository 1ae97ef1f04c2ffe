// Random identifiers of the system.
#pragma once

#include <string>
#include <string_view>

namespace norva::base {

// prefix + "_" + 32 unpadded base64url characters from 24 random bytes.
// Prefixes in use: "install", "boot", "stage", "selfup".
std::string new_random_token(std::string_view prefix);

// prefix + "_" + 32 lowercase hex digits from 16 random bytes.
// Prefixes in use: "evt", "run", "observer", "sel".
std::string new_prefixed_id(std::string_view prefix);

}  // namespace norva::base
