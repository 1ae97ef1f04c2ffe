/*
 * Recognizes map links and stores map requests. Parsing has three outcomes: nothing for other
 * text, an empty id for a link without pairs, or the id as written. Storing checks the id again,
 * as it takes plain text from its caller, then lowercases it and leaves time, name and file to
 * store_request.
 */
#include "launcher/src/links/map_link.h"

#include "base/net/form_urlencoded.h"
#include "base/net/url.h"
#include "base/text/text.h"
#include "launcher/src/links/link_request.h"
#include "launcher/src/links/link_text.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMapGroupIdDigits = 32;

bool is_map_target(const base::Url& url) {
  if (url.scheme() != "tovrel" || !url.host() || url.host()->text != "maps") return false;
  const std::string path = url.path();
  if (!path.empty() && path != "/") return false;
  // An empty fragment counts too: a trailing "#" is enough to refuse the link.
  return !url.fragment() && url.username().empty() && url.password().empty() && !url.port();
}

bool is_valid_map_group_id(std::string_view id) { return id.empty() || base::is_ascii_hex(id, kMapGroupIdDigits); }

}  // namespace

std::optional<std::string> parse_map_link(std::string_view argument) {
  auto url = base::parse_url(base::trim_unicode_white_space(argument));
  if (!url || !is_map_target(*url)) return std::nullopt;
  const base::FormPairs pairs = base::parse_form_urlencoded(url->query().value_or(""));
  if (pairs.empty()) return std::string();
  // A lone "g" without a value is refused, unlike a link with no pairs; a second pair is refused
  // whatever its name.
  if (pairs.size() != 1 || pairs[0].first != "g" || !base::is_ascii_hex(pairs[0].second, kMapGroupIdDigits)) {
    return std::nullopt;
  }
  return pairs[0].second;
}

base::Result<fs::path> store_map_activation(const fs::path& launcher_dir, std::string_view profile,
                                            std::string_view map_group_id) {
  if (!is_valid_map_group_id(map_group_id)) return base::fail("identificador de mapa invalido");
  const std::string id = base::lower_ascii(map_group_id);
  // The lambda holds id by reference, which works because store_request calls it before returning.
  return store_request(launcher_dir, profile, kMapActivationTexts, [&id](uint64_t unix_ms) {
    return json::to_json(MapActivationRequest{.mapGroupId = id, .requestedAtUnixMs = unix_ms});
  });
}

}  // namespace norva::launcher
