// Map links: "tovrel" links to the host "maps" with at most one pair "g" (a map
// group id), handed to the game client as a request file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/record.h"

namespace norva::launcher {

// The client reads this request as a generic object, so its keys are declared
// in byte order.
struct MapActivationRequest {
  std::string mapGroupId;  // 32 lowercase hexadecimal digits, or empty
  uint64_t requestedAtUnixMs = 0;
  uint32_t schemaVersion = 2;
  bool operator==(const MapActivationRequest&) const = default;
};
NORVA_RECORD(MapActivationRequest, mapGroupId, requestedAtUnixMs, schemaVersion);

// The map group id of one command-line argument as written (possibly empty),
// or nothing when it is not a map link. No side effects.
std::optional<std::string> parse_map_link(std::string_view argument);

// Writes a MapActivationRequest into launcher_dir/room-invites/<profile>, the
// id in lowercase, and returns its path.
base::Result<std::filesystem::path> store_map_activation(const std::filesystem::path& launcher_dir,
                                                         std::string_view profile, std::string_view map_group_id);

}  // namespace norva::launcher
