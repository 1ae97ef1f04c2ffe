// The graphics profile of one boot attempt.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "launcher/src/graphics/model/graphics_backend.h"
#include "launcher/src/graphics/model/graphics_feature.h"

namespace norva::launcher {

// Holds the settings of one boot as a single value that can be copied and compared. The defaulted
// equality covers all six fields, so two profiles that differ just in sample count are unequal.
struct GraphicsBootProfile {
  std::optional<std::string> adapterSelector;
  std::optional<std::string> adapterKind;
  std::set<GraphicsFeature> disabledFeatures;
  uint32_t aaSamples = 1;
  bool software = false;
  GraphicsBackend backend = kBackendDx12;
  bool operator==(const GraphicsBootProfile&) const = default;
};

}  // namespace norva::launcher
