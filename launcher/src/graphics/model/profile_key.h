// A measured profile's key (backend and optional adapter selector), its text
// form and the boot profile that it names.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "launcher/src/graphics/model/graphics_backend.h"
#include "launcher/src/graphics/model/graphics_feature.h"

namespace norva::launcher {

struct ProfileKey {
  GraphicsBackend backend = kBackendDx12;
  std::optional<std::string> adapterSelector;

  friend bool operator==(const ProfileKey&, const ProfileKey&) = default;
  // Backend code first, then no selector before any selector, then the
  // selector's bytes (std::optional and std::string order exactly so).
  friend std::strong_ordering operator<=>(const ProfileKey& a, const ProfileKey& b) {
    if (auto c = a.backend <=> b.backend; c != 0) return c;
    return a.adapterSelector <=> b.adapterSelector;
  }
};
using ProfileKeySet = std::set<ProfileKey>;

// The boot profile of one launch.
struct GraphicsBootProfile {
  std::optional<std::string> adapterSelector;
  std::optional<std::string> adapterKind;
  std::set<GraphicsFeature> disabledFeatures;
  uint32_t aaSamples = 1;
  bool software = false;
  GraphicsBackend backend = kBackendDx12;
  friend bool operator==(const GraphicsBootProfile&, const GraphicsBootProfile&) = default;
};

inline constexpr std::string_view kSoftwareProfileKey = "software";

// "<backend>" or "<backend>@<selector>", split at the first "@"; "software"
// and every other text give none.
std::optional<ProfileKey> parse_profile_key(std::string_view text);
// "software", "<backend>" or "<backend>@<selector>".
std::string format_profile_key(const GraphicsBootProfile& profile);

}  // namespace norva::launcher
