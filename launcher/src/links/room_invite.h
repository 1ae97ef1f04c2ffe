// Room-invite links: "norva-ambervoltic" and "tovrel" links to the host
// "play", web links to the product's site with the path "/play", and bare room
// ids, handed to the game client as a request file.
#pragma once

#include "norva/build_config.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/record.h"

namespace norva::launcher {

// The product's web host of "https" invite links; "www." + it is accepted too.
inline constexpr std::string_view kProductWebHost = config::kApexHost;

struct RoomInvite {
  uint32_t schemaVersion = 1;
  std::string roomId;
  bool passwordRequired = false;
  uint64_t requestedAtUnixMs = 0;
  bool operator==(const RoomInvite&) const = default;
};
NORVA_RECORD(RoomInvite, schemaVersion, roomId, passwordRequired, requestedAtUnixMs);

struct ParsedInvite {
  std::string roomId;
  bool passwordRequired = false;
  bool operator==(const ParsedInvite&) const = default;
};

// 1 to 256 bytes of ASCII letters, digits, "_" and "-", not beginning with
// "norva-local-".
bool is_valid_room_code(std::string_view code);

// "norva-room-" + code for exactly 32 lowercase hexadecimal digits, else the
// code unchanged. `code` has passed is_valid_room_code.
std::string normalize_room_code(std::string_view code);

// The room invite of one command-line argument, or nothing when it is not
// exactly one of the accepted shapes. No side effects.
std::optional<ParsedInvite> parse_invite(std::string_view argument);

// Writes a RoomInvite request into launcher_dir/room-invites/<profile> and
// returns its path.
base::Result<std::filesystem::path> store_room_invite(const std::filesystem::path& launcher_dir,
                                                      std::string_view profile, std::string_view room_id,
                                                      bool password_required);
// The same for an invite as parse_invite returns it.
inline base::Result<std::filesystem::path> store_room_invite(const std::filesystem::path& launcher_dir,
                                                             std::string_view profile, const ParsedInvite& invite) {
  return store_room_invite(launcher_dir, profile, invite.roomId, invite.passwordRequired);
}

}  // namespace norva::launcher
