// The block of the fake launcher that fixtures patch, found by its magic bytes.
#pragma once

#include <cstdint>
#include <string_view>

namespace norva::testing_support {

inline constexpr std::string_view kFakeLauncherMagic = "NORVA-FAKE-BLOCK";  // 16 bytes, no NUL

struct FakeLauncherBlock {
  char magic[16];
  uint32_t exit_code;
  uint32_t hang;  // non-zero: keep running after printing
  uint32_t output_length;
  char output[2048];
};

}  // namespace norva::testing_support
