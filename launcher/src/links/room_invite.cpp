/*
 * Turns a command-line argument into a room invite and stores invites for the client. Parsing
 * first tries the whole text as a bare room code, then as a link whose authority, target and query
 * are checked in turn. Storing checks the room id again and hands store_request a serializer that
 * receives the time. Codes from a link are normalized; a bare code and a stored id stay as
 * written.
 */
#include "launcher/src/links/room_invite.h"

#include "base/net/form_urlencoded.h"
#include "base/net/url.h"
#include "base/text/text.h"
#include "launcher/src/links/link_request.h"
#include "launcher/src/links/link_text.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxRoomIdBytes = 256;
constexpr std::size_t kMaxLinkBytes = 2048;
constexpr std::string_view kLocalRoomPrefix = "norva-local-";
constexpr std::string_view kNormalizedRoomPrefix = "norva-room-";

bool is_lower_hex(std::string_view text, std::size_t count) {
  if (!base::is_ascii_hex(text, count)) return false;
  for (char c : text) {
    if (c >= 'A' && c <= 'F') return false;
  }
  return true;
}

// The text between the first "://" and the first "/", "?" or "#" after it,
// as written: the parser would hide an empty user name or a default port.
std::optional<std::string_view> raw_authority(std::string_view text) {
  std::size_t start = text.find("://");
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(start + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

bool has_plain_authority(const base::Url& url, std::string_view text) {
  auto authority = raw_authority(text);
  if (!authority) return false;
  if (!url.username().empty() || !url.password().empty() || url.port()) return false;
  // An explicit ":443" on an https link is dropped by the parser as the default port, but is still
  // found here.
  return authority->find_first_of("@:") == std::string_view::npos;
}

bool is_invite_target(const base::Url& url) {
  if (url.fragment() || !url.host()) return false;
  const std::string& host = url.host()->text;
  const std::string path = url.path();
  if (url.scheme() == "norva-ambervoltic" || url.scheme() == "tovrel") {
    return host == "play" && (path.empty() || path == "/");
  }
  if (url.scheme() == "https") {
    // The path must match exactly, so "/play/" is refused, while the two schemes above carry
    // "play" as the host.
    const bool product_host = host == kProductWebHost || host == "www." + std::string(kProductWebHost);
    return product_host && path == "/play";
  }
  return false;
}

// Walks the query's pairs: "c" names the room (once), "p" = "1" asks for a
// password, anything else is ignored.
std::optional<ParsedInvite> invite_from_query(const std::optional<std::string>& query) {
  std::optional<ParsedInvite> invite;
  bool password_required = false;
  for (const auto& [name, value] : base::parse_form_urlencoded(query.value_or(""))) {
    if (name == "p") {
      if (value == "1") password_required = true;
    } else if (name == "c") {
      // A second "c" refuses the whole link, even when it repeats the first.
      if (invite || !is_valid_room_code(value)) return std::nullopt;
      invite = ParsedInvite{.roomId = normalize_room_code(value)};
    }
  }
  // Applied after the walk, so "p=1&c=abc" and "c=abc&p=1" give the same invite; without a "c"
  // there is nothing to mark.
  if (invite) invite->passwordRequired = password_required;
  return invite;
}

}  // namespace

bool is_valid_room_code(std::string_view code) {
  return is_link_token(code, kMaxRoomIdBytes) && !code.starts_with(kLocalRoomPrefix);
}

std::string normalize_room_code(std::string_view code) {
  // Exactly 32 lower-case hex digits get the prefix; 31 digits, or 32 with an upper-case letter,
  // pass through unchanged.
  if (is_lower_hex(code, 32)) return std::string(kNormalizedRoomPrefix) + std::string(code);
  return std::string(code);
}

std::optional<ParsedInvite> parse_invite(std::string_view argument) {
  const std::string_view text = base::trim_unicode_white_space(argument);
  if (text.empty()) return std::nullopt;
  if (is_valid_room_code(text)) return ParsedInvite{.roomId = std::string(text)};
  // A text over 256 bytes is no room code but may still be a link, up to 2048 bytes.
  if (text.size() > kMaxLinkBytes) return std::nullopt;
  auto url = base::parse_url(text);
  if (!url || !has_plain_authority(*url, text) || !is_invite_target(*url)) return std::nullopt;
  return invite_from_query(url->query());
}

base::Result<fs::path> store_room_invite(const fs::path& launcher_dir, std::string_view profile,
                                         std::string_view room_id, bool password_required) {
  if (!is_valid_room_code(room_id)) return base::fail("convite de sala invalido");
  const RoomInvite invite{.roomId = std::string(room_id), .passwordRequired = password_required};
  return store_request(launcher_dir, profile, kRoomInviteTexts, [&invite](uint64_t unix_ms) {
    RoomInvite stamped = invite;
    stamped.requestedAtUnixMs = unix_ms;
    return json::to_json(stamped);
  });
}

}  // namespace norva::launcher
