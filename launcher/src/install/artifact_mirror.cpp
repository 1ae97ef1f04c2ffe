/*
 * Maps a CDN artifact address to its address on the mirror, or to nothing when any check fails.
 * The one-argument overload supplies the compiled layout, and the other parses the URL, checks
 * host and size, splits and decodes the path, then compares the segments with the artifact's own
 * build id and digest. The work is pure, apart from the layout, which is built once on first use.
 */
#include "launcher/src/install/artifact_mirror.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "base/net/url.h"
#include "base/text/text.h"
#include "launcher/src/install/build_id.h"
#include "norva/build_config.h"

namespace norva::launcher {
namespace {

constexpr uint64_t kLargestMirroredSize = 2147483647;

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The caller must have checked for a hex digit. Setting bit 0x20 folds upper case to lower, so 'C'
// becomes 'c' and yields 12.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Strict percent-decoding: every "%" needs two hex digits, and nothing may be non-ASCII.
std::optional<std::string> decode_segment(std::string_view segment) {
  std::string out;
  for (size_t i = 0; i < segment.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(segment[i]);
    if (segment[i] == '%') {
      // Two characters must follow the percent sign: "%4" stops here, while "%41" goes on and
      // decodes to 'A'.
      if (i + 2 >= segment.size()) return std::nullopt;
      if (!base::is_ascii_hex_digit(segment[i + 1]) || !base::is_ascii_hex_digit(segment[i + 2])) return std::nullopt;
      byte = static_cast<unsigned char>(hex_value(segment[i + 1]) * 16 + hex_value(segment[i + 2]));
      i += 2;
    }
    if (byte >= 128) return std::nullopt;
    out.push_back(static_cast<char>(byte));
  }
  return out;
}

// Splits on slashes before decoding, so an escaped "%2F" stays inside its segment and cannot
// change the count. A trailing slash adds an empty last segment, which makes five segments six.
std::optional<std::vector<std::string>> decoded_segments(const std::string& path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string> segments;
  size_t start = 1;
  for (;;) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    auto decoded = decode_segment(std::string_view(path).substr(start, end - start));
    if (!decoded) return std::nullopt;
    segments.push_back(std::move(*decoded));
    if (slash == std::string::npos) return segments;
    start = slash + 1;
  }
}

bool only_chars(std::string_view text, std::string_view extra) {
  return std::ranges::all_of(text, [&](char c) { return is_alnum(c) || extra.find(c) != std::string_view::npos; });
}

// The first character must be a letter or digit, so a bare ".zip" fails although it has the
// minimum length. The suffix is matched in lower case.
bool valid_file_name(const std::string& name) {
  return name.size() >= 4 && name.size() <= 128 && is_alnum(name.front()) && name.ends_with(".zip") &&
         only_chars(name, " ()+-._");
}

bool plain_cdn_url(const base::Url& url, const MirrorLayout& layout) {
  if (url.scheme() != "https" || !url.host()) return false;
  if (std::ranges::find(layout.cdnHosts, url.host()->text) == layout.cdnHosts.end()) return false;
  // An empty "?" or "#" still counts as a query or fragment and refuses the address.
  return url.username().empty() && url.password().empty() && !url.port() && !url.query() && !url.fragment();
}

}  // namespace

const MirrorLayout& artifact_mirror_layout() {
  static const MirrorLayout layout{{config::kCdnHost, config::kSiblingCdnHost}, config::kMirrorBase};
  return layout;
}

std::optional<UpdateArtifact> derive_mirror_artifact(const UpdateArtifact& artifact) {
  return derive_mirror_artifact(artifact, artifact_mirror_layout());
}

std::optional<UpdateArtifact> derive_mirror_artifact(const UpdateArtifact& artifact, const MirrorLayout& layout) {
  auto url = base::parse_url(artifact.url);
  if (!url || url->has_opaque_path() || !plain_cdn_url(*url, layout)) return std::nullopt;
  if (artifact.sizeBytes < 1 || artifact.sizeBytes > kLargestMirroredSize) return std::nullopt;
  if (!base::is_ascii_hex(artifact.sha256, 64)) return std::nullopt;
  auto segments = decoded_segments(url->path());
  if (!segments || segments->size() != 5) return std::nullopt;
  const auto& s = *segments;
  if (s[0] != "norva" || (s[1] != "launcher" && s[1] != "client")) return std::nullopt;
  if (s[2] != artifact.buildId || !is_build_id_text(s[2])) return std::nullopt;
  // The path must carry the first 16 digest digits in lower case, even when the artifact spells
  // its digest in upper case. The 64-digit check above keeps substr in range.
  if (s[3] != base::lower_ascii(artifact.sha256.substr(0, 16))) return std::nullopt;
  if (!valid_file_name(s[4])) return std::nullopt;
  UpdateArtifact mirror = artifact;
  // The original file name was only checked and is dropped here. For client, b1 and
  // 0123456789abcdef the result ends in "/client-b1-0123456789abcdef/Norva-client.zip".
  mirror.url = layout.mirrorBase + "/" + s[1] + "-" + s[2] + "-" + s[3] + "/Norva-" + s[1] + ".zip";
  return mirror;
}

}  // namespace norva::launcher
