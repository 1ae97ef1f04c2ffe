// Copies of the fake launcher with another answer, for tests (header only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "testing/fake_launcher/fake_launcher_block.h"

namespace norva::testing_support {

struct FakeLauncherAnswer {
  std::string output;
  uint32_t exit_code = 0;
  bool hang = false;
};

// The program bytes with the block rewritten; nothing when the block is not found exactly once or
// the output does not fit.
inline std::optional<std::string> patch_fake_launcher(std::string program, const FakeLauncherAnswer& answer) {
  const size_t at = program.find(kFakeLauncherMagic);
  if (at == std::string::npos || program.find(kFakeLauncherMagic, at + 1) != std::string::npos) return std::nullopt;
  FakeLauncherBlock block{};
  if (answer.output.size() > sizeof(block.output) || at + sizeof(block) > program.size()) return std::nullopt;
  std::memcpy(block.magic, kFakeLauncherMagic.data(), sizeof(block.magic));
  block.exit_code = answer.exit_code;
  block.hang = answer.hang ? 1 : 0;
  block.output_length = static_cast<uint32_t>(answer.output.size());
  std::memcpy(block.output, answer.output.data(), answer.output.size());
  std::memcpy(program.data() + at, &block, sizeof(block));
  return program;
}

}  // namespace norva::testing_support
