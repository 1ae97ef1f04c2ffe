// URL parsing and serialisation after the WHATWG URL Standard.
//
// Hosts of special schemes that hold non-ASCII characters would need IDNA
// (UTS #46) mapping; every host this system meets is ASCII, so such a host is
// refused as a parse failure instead. Opaque hosts of other schemes need no
// IDNA and are percent-encoded as the standard says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"  // to_valid_utf8, which URL parsing applies
#include <vector>

namespace norva::base {

enum class HostKind { domain, ipv4, ipv6, opaque, empty };

struct Host {
  HostKind kind = HostKind::empty;
  // The host's serialisation: a lower-case domain, dotted IPv4, an IPv6
  // address in brackets ("[::1]"), a percent-encoded opaque host, or "".
  std::string text;
};

class Url {
 public:
  // Without the ":" ("https").
  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // Absent for URLs without authority ("mailto:x", "sc:/p"); a host of kind
  // empty for "file:///p" or "sc:///p".
  const std::optional<Host>& host() const { return host_; }
  // Absent when none was written or it was the scheme's default port.
  std::optional<uint16_t> port() const { return port_; }
  // The written port, else the scheme's default port (absent for schemes
  // without one).
  std::optional<uint16_t> port_or_default() const;
  // The serialised path: "/a/b", "" or an opaque path ("x@y" of "mailto:x@y").
  std::string path() const;
  bool has_opaque_path() const { return opaque_path_.has_value(); }
  // Absent when no "?" was written; an empty text for a bare "?".
  const std::optional<std::string>& query() const { return query_; }
  // Absent when no "#" was written; an empty text for a bare "#".
  const std::optional<std::string>& fragment() const { return fragment_; }
  bool is_special() const;

  std::string href() const;
  // The serialised origin ("https://example.com:8443"), "null" when opaque.
  std::string origin() const;

  // Replaces the query with the given text (absent removes it). Characters
  // outside the query's safe set are percent-encoded.
  void set_query(std::optional<std::string_view> query);

 private:
  friend class UrlParser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<Host> host_;
  std::optional<uint16_t> port_;
  std::vector<std::string> path_segments_;
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses `input` (UTF-8; invalid sequences count as U+FFFD) against an
// optional base URL. Absent when the standard reports failure or when a
// special scheme's host holds non-ASCII characters.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The scheme's default port (http 80, https 443, ws 80, wss 443, ftp 21).
std::optional<uint16_t> default_port(std::string_view scheme);

// Percent-decoding on bytes: "%" and two hexadecimal digits become one byte;
// any other "%" stays as it is.
std::string percent_decode(std::string_view input);


}  // namespace norva::base
