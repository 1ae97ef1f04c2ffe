// The norva_launcher program the setup carries; linked into norva_setup only.
#pragma once

#include <cstddef>
#include <span>

namespace norva::setup {

std::span<const std::byte> embedded_launcher_image();

}  // namespace norva::setup
