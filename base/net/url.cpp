/*
 * Parses a URL text, absolute or relative to a base, into a Url and writes it back as text.
 * UrlParser first cleans the input, then runs one state method per round over a byte pointer; a
 * state hands a character on to the next state by stepping the pointer back, and an error ends the
 * parse with an empty optional. buffer_ carries the text collected so far between rounds and
 * sometimes between states. Components are stored in their escaped form, so path() and href() only
 * have to join them.
 */
#include "base/net/url.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "base/net/ip_address.h"
#include "base/text/text.h"

namespace norva::base {
namespace {

// ---------------------------------------------------------------- characters

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Valid only for a hexadecimal digit, which the callers check first; 'B' gives 'b' - 'a' + 10 =
// 11.
int hex_value(char c) { return is_digit(c) ? c - '0' : to_lower(c) - 'a' + 10; }

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

// The percent-encode sets, each a superset of the one before it.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7e) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
      return in_set(c, EncodeSet::query) || c == '\'';
    case EncodeSet::path:
      return in_set(c, EncodeSet::query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
      return in_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

// Input bytes are valid UTF-8 here, so encoding byte by byte is the same as
// UTF-8 encoding each code point and percent-encoding its bytes.
void append_encoded(std::string& out, char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto byte = static_cast<unsigned char>(c);
  // A "%" is in none of the sets, so escapes already present in the input pass through and are not
  // escaped twice.
  if (!in_set(byte, set)) {
    out += c;
    return;
  }
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0xf];
}

bool is_forbidden_host_char(char c) {
  // The explicit length is needed because the list starts with a NUL, which would otherwise end it
  // at once.
  static constexpr std::string_view kForbidden("\0\t\n\r #/:<>?@[\\]^|", 17);
  return kForbidden.find(c) != std::string_view::npos;
}

bool is_forbidden_domain_char(char c) {
  auto byte = static_cast<unsigned char>(c);
  return is_forbidden_host_char(c) || byte <= 0x1f || c == '%' || byte == 0x7f;
}

// ---------------------------------------------------------------- schemes

struct SpecialScheme {
  std::string_view name;
  std::optional<uint16_t> port;
};

constexpr std::array<SpecialScheme, 6> kSpecialSchemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

bool is_special_scheme(std::string_view scheme) {
  for (const auto& s : kSpecialSchemes) {
    if (s.name == scheme) return true;
  }
  return false;
}

// ---------------------------------------------------------------- hosts

// An IPv4 number of the host parser: decimal, octal after "0", hexadecimal
// after "0x". Values beyond 2^32 saturate; they fail later anyway.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x" alone leaves no digits and counts as 0. A lone "0" stays decimal, because the octal
  // branch needs two characters, and is 0 as well.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : input) {
    unsigned digit = 0;
    if (radix == 16 && base::is_ascii_hex_digit(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (is_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // Clamping each round keeps the product far from 64-bit overflow however long the text is. The
    // clamped value still exceeds every limit in parse_url_ipv4, so it is refused there.
    if (value > (uint64_t{1} << 32)) value = (uint64_t{1} << 32) + 1;
  }
  return value;
}

// The result has at least one part, which callers rely on when they use back(): empty input gives
// one empty part, and "a." gives "a" and "". The parts are views into the input, which must
// outlive them.
std::vector<std::string_view> split_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  bool all_digits = !last.empty();
  for (char c : last) all_digits = all_digits && is_digit(c);
  return all_digits || parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_url_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // With n parts the last may use 5 - n bytes, so it must stay below 256 for four parts, 2^24 for
  // two and 2^32 for one.
  uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  Ipv4Address bytes{static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                    static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
  return format_ipv4(bytes);
}

// The host of a non-special scheme keeps its spelling, neither decoded nor lower-cased; only
// controls and non-ASCII bytes are escaped. Empty input is accepted as a host of kind empty.
std::optional<Host> parse_opaque_host(std::string_view input) {
  Host host{input.empty() ? HostKind::empty : HostKind::opaque, {}};
  for (char c : input) {
    if (is_forbidden_host_char(c)) return std::nullopt;
    append_encoded(host.text, c, EncodeSet::c0_control);
  }
  return host;
}

// Brackets are tried before is_opaque, so an IPv6 host is brought to its canonical text for
// special and other schemes alike.
std::optional<Host> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return Host{HostKind::ipv6, "[" + format_ipv6(*address) + "]"};
  }
  if (is_opaque) return parse_opaque_host(input);
  // Decoding comes before the character checks so that an escape such as "%2F" is judged by the
  // byte it stands for. A "%" left over from a broken escape, as in "a%zz", is then refused as a
  // forbidden character.
  std::string domain = percent_decode(input);
  // Non-ASCII domains need IDNA, which this parser leaves out.
  for (char& c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    c = to_lower(c);
  }
  if (domain.empty()) return std::nullopt;
  for (char c : domain) {
    if (is_forbidden_domain_char(c)) return std::nullopt;
  }
  if (ends_in_a_number(domain)) {
    auto address = parse_url_ipv4(domain);
    if (!address) return std::nullopt;
    return Host{HostKind::ipv4, std::move(*address)};
  }
  return Host{HostKind::domain, std::move(domain)};
}

// ---------------------------------------------------------------- paths

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ignore_case(s, "%2e"); }

// Escaped dots count as dots, since the path state leaves escapes undecoded in its buffer;
// "%2E%2e" goes up one level just like "..".
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") || equals_ignore_case(s, "%2e%2e");
}

// Leading and trailing C0 controls and blanks go, and so does every tab and
// newline anywhere.
std::string clean_input(std::string_view input) {
  size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    char c = input[i];
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  // Repair comes last because dropping a tab or newline can bring bytes together that form a
  // different sequence.
  return to_valid_utf8(out);
}

}  // namespace

// ---------------------------------------------------------------- parser

// The basic URL parser's state machine, without state override.
class UrlParser {
 public:
  // Keeps only the pointer to the base, so the base must outlive run(). A null base makes input
  // without a scheme fail.
  UrlParser(std::string_view input, const Url* base) : input_(clean_input(input)), base_(base) {}

  std::optional<Url> run() {
    for (pointer_ = 0;; ++pointer_) {
      if (!step()) return std::nullopt;
      if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
    }
    return std::move(url_);
  }

 private:
  enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
  };

  static constexpr int kEof = -1;

  // The current character, or kEof past the end.
  int c() const {
    if (pointer_ < 0 || pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) return kEof;
    // The cast keeps bytes from 0x80 up positive, so none of them can equal kEof.
    return static_cast<unsigned char>(input_[static_cast<size_t>(pointer_)]);
  }
  std::string_view remaining() const {
    size_t next = static_cast<size_t>(pointer_) + 1;
    return next < input_.size() ? std::string_view(input_).substr(next) : std::string_view();
  }
  std::string_view rest_from_pointer() const {
    return static_cast<size_t>(pointer_) < input_.size() ? std::string_view(input_).substr(pointer_)
                                                         : std::string_view();
  }
  bool special() const { return is_special_scheme(url_.scheme_); }
  // Depends on url_.scheme_, so the scheme must be set before this is asked; a backslash counts as
  // a slash only for special schemes.
  bool is_slash(int ch) const { return ch == '/' || (special() && ch == '\\'); }
  bool ends_authority(int ch) const { return ch == kEof || ch == '?' || ch == '#' || is_slash(ch); }
  bool base_has_opaque_path() const { return base_ && base_->opaque_path_.has_value(); }

  // Drops the last segment for "..", or the base's last one before a relative path is added. A
  // lone "C:" of a file URL stays, so ".." cannot climb above the drive.
  void shorten_path() {
    auto& path = url_.path_segments_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }

  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  bool step() {
    switch (state_) {
      case State::scheme_start:
        return scheme_start();
      case State::scheme:
        return scheme();
      case State::no_scheme:
        return no_scheme();
      case State::special_relative_or_authority:
        return special_relative_or_authority();
      case State::path_or_authority:
        return path_or_authority();
      case State::relative:
        return relative();
      case State::relative_slash:
        return relative_slash();
      case State::special_authority_slashes:
        return special_authority_slashes();
      case State::special_authority_ignore_slashes:
        return special_authority_ignore_slashes();
      case State::authority:
        return authority();
      case State::host:
        return host();
      case State::port:
        return port();
      case State::file:
        return file();
      case State::file_slash:
        return file_slash();
      case State::file_host:
        return file_host();
      case State::path_start:
        return path_start();
      case State::path:
        return path();
      case State::opaque_path:
        return opaque_path();
      case State::query:
        return query();
      case State::fragment:
        return fragment();
    }
    return false;
  }

  bool scheme_start() {
    if (c() != kEof && is_alpha(static_cast<char>(c()))) {
      buffer_ += to_lower(static_cast<char>(c()));
      state_ = State::scheme;
    } else {
      state_ = State::no_scheme;
      --pointer_;
    }
    return true;
  }

  bool scheme() {
    int ch = c();
    if (ch != kEof &&
        (is_alpha(static_cast<char>(ch)) || is_digit(static_cast<char>(ch)) || ch == '+' || ch == '-' || ch == '.')) {
      buffer_ += to_lower(static_cast<char>(ch));
      return true;
    }
    if (ch != ':') {
      buffer_.clear();
      state_ = State::no_scheme;
      pointer_ = -1;  // start over from the first character
      return true;
    }
    url_.scheme_ = std::move(buffer_);
    buffer_.clear();
    // The order matters: "file" is special too, and a special scheme equal to the base's, as in
    // "http:x", is read relative to the base.
    if (url_.scheme_ == "file") {
      state_ = State::file;
    } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
      state_ = State::special_relative_or_authority;
    } else if (special()) {
      state_ = State::special_authority_slashes;
    } else if (remaining().starts_with('/')) {
      state_ = State::path_or_authority;
      ++pointer_;
    } else {
      url_.opaque_path_ = std::string();
      state_ = State::opaque_path;
    }
    return true;
  }

  bool no_scheme() {
    // Without a scheme a base is required, and a base with an opaque path can only be given a new
    // fragment.
    if (!base_ || (base_has_opaque_path() && c() != '#')) return false;
    if (base_has_opaque_path()) {
      url_.scheme_ = base_->scheme_;
      url_.opaque_path_ = base_->opaque_path_;
      url_.query_ = base_->query_;
      url_.fragment_ = std::string();
      state_ = State::fragment;
    } else {
      state_ = base_->scheme_ != "file" ? State::relative : State::file;
      --pointer_;
    }
    return true;
  }

  bool special_relative_or_authority() {
    if (c() == '/' && remaining().starts_with('/')) {
      state_ = State::special_authority_ignore_slashes;
      ++pointer_;
    } else {
      state_ = State::relative;
      --pointer_;
    }
    return true;
  }

  bool path_or_authority() {
    if (c() == '/') {
      state_ = State::authority;
    } else {
      state_ = State::path;
      --pointer_;
    }
    return true;
  }

  bool relative() {
    // The scheme comes first because is_slash() below depends on it.
    url_.scheme_ = base_->scheme_;
    int ch = c();
    if (is_slash(ch)) {
      state_ = State::relative_slash;
      return true;
    }
    // With no input left this copy is the result, query included. A relative path drops the query
    // and the last segment: "c" against the base path "/a/b" gives "/a/c".
    copy_authority_from_base();
    url_.path_segments_ = base_->path_segments_;
    url_.query_ = base_->query_;
    if (ch == '?') {
      url_.query_ = std::string();
      state_ = State::query;
    } else if (ch == '#') {
      url_.fragment_ = std::string();
      state_ = State::fragment;
    } else if (ch != kEof) {
      url_.query_.reset();
      shorten_path();
      state_ = State::path;
      --pointer_;
    }
    return true;
  }

  bool relative_slash() {
    int ch = c();
    if (special() && (ch == '/' || ch == '\\')) {
      state_ = State::special_authority_ignore_slashes;
    } else if (ch == '/') {
      state_ = State::authority;
    } else {
      // One slash means a path from the root, so user data, host and port come from the base but
      // its path does not.
      copy_authority_from_base();
      state_ = State::path;
      --pointer_;
    }
    return true;
  }

  bool special_authority_slashes() {
    state_ = State::special_authority_ignore_slashes;
    if (c() == '/' && remaining().starts_with('/')) {
      ++pointer_;
    } else {
      --pointer_;
    }
    return true;
  }

  bool special_authority_ignore_slashes() {
    if (c() != '/' && c() != '\\') {
      state_ = State::authority;
      --pointer_;
    }
    return true;
  }

  // Collects text up to the end of the authority, since only an "@" shows that it was user data.
  // Each "@" moves the buffer into the user name and password; what follows the last one is read
  // again by host().
  bool authority() {
    int ch = c();
    if (ch == '@') {
      // The earlier "@" turned out to be part of the user data, so it is put back in escaped form:
      // "a@b@h" gives the user name "a%40b".
      if (at_sign_seen_) buffer_ = "%40" + buffer_;
      at_sign_seen_ = true;
      for (char b : buffer_) {
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_encoded(password_token_seen_ ? url_.password_ : url_.username_, b, EncodeSet::userinfo);
      }
      buffer_.clear();
    } else if (ends_authority(ch)) {
      if (at_sign_seen_ && buffer_.empty()) return false;
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::host;
    } else {
      buffer_ += static_cast<char>(ch);
    }
    return true;
  }

  bool host() {
    int ch = c();
    // Inside brackets a colon belongs to an IPv6 address and does not start the port.
    if (ch == ':' && !inside_brackets_) {
      if (buffer_.empty()) return false;
      if (!set_host_from_buffer()) return false;
      state_ = State::port;
    } else if (ends_authority(ch)) {
      --pointer_;
      if (special() && buffer_.empty()) return false;
      if (!set_host_from_buffer()) return false;
      state_ = State::path_start;
    } else {
      if (ch == '[') inside_brackets_ = true;
      if (ch == ']') inside_brackets_ = false;
      buffer_ += static_cast<char>(ch);
    }
    return true;
  }

  bool set_host_from_buffer() {
    auto parsed = parse_host(buffer_, !special());
    if (!parsed) return false;
    url_.host_ = std::move(*parsed);
    buffer_.clear();
    return true;
  }

  bool port() {
    int ch = c();
    if (ch != kEof && is_digit(static_cast<char>(ch))) {
      // Leading zeros are allowed; anything above 65535 fails, so cap the value.
      port_value_ = std::min<uint32_t>(port_value_ * 10 + static_cast<uint32_t>(ch - '0'), 65536);
      port_digits_ = true;
      return true;
    }
    if (!ends_authority(ch)) return false;
    if (port_digits_) {
      if (port_value_ > 65535) return false;
      auto value = static_cast<uint16_t>(port_value_);
      if (default_port(url_.scheme_) == value) {
        url_.port_.reset();
      } else {
        url_.port_ = value;
      }
    }
    state_ = State::path_start;
    --pointer_;
    return true;
  }

  bool file() {
    url_.scheme_ = "file";
    url_.host_ = Host{};
    int ch = c();
    if (ch == '/' || ch == '\\') {
      state_ = State::file_slash;
      return true;
    }
    if (base_ && base_->scheme_ == "file") {
      url_.host_ = base_->host_;
      url_.path_segments_ = base_->path_segments_;
      url_.query_ = base_->query_;
      if (ch == '?') {
        url_.query_ = std::string();
        state_ = State::query;
        return true;
      }
      if (ch == '#') {
        url_.fragment_ = std::string();
        state_ = State::fragment;
        return true;
      }
      if (ch == kEof) return true;
      url_.query_.reset();
      // A drive letter starts a path of its own, so nothing of the base path is kept; otherwise
      // the new path replaces the last base segment.
      if (!starts_with_windows_drive_letter(rest_from_pointer())) {
        shorten_path();
      } else {
        url_.path_segments_.clear();
      }
    }
    state_ = State::path;
    --pointer_;
    return true;
  }

  bool file_slash() {
    int ch = c();
    if (ch == '/' || ch == '\\') {
      state_ = State::file_host;
      return true;
    }
    if (base_ && base_->scheme_ == "file") {
      url_.host_ = base_->host_;
      if (!starts_with_windows_drive_letter(rest_from_pointer()) && !base_->path_segments_.empty() &&
          is_normalized_windows_drive_letter(base_->path_segments_[0])) {
        url_.path_segments_.push_back(base_->path_segments_[0]);
      }
    }
    state_ = State::path;
    --pointer_;
    return true;
  }

  bool file_host() {
    int ch = c();
    if (!(ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#')) {
      buffer_ += static_cast<char>(ch);
      return true;
    }
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
      // The drive letter stays in the buffer and becomes the first segment.
      state_ = State::path;
      return true;
    }
    if (buffer_.empty()) {
      url_.host_ = Host{};
    } else {
      auto parsed = parse_host(buffer_, false);
      if (!parsed) return false;
      if (parsed->text == "localhost") parsed = Host{};
      url_.host_ = std::move(*parsed);
      buffer_.clear();
    }
    state_ = State::path_start;
    return true;
  }

  bool path_start() {
    int ch = c();
    if (special()) {
      state_ = State::path;
      if (ch != '/' && ch != '\\') --pointer_;
    } else if (ch == '?') {
      url_.query_ = std::string();
      state_ = State::query;
    } else if (ch == '#') {
      url_.fragment_ = std::string();
      state_ = State::fragment;
    } else if (ch != kEof) {
      state_ = State::path;
      if (ch != '/') --pointer_;
    }
    return true;
  }

  bool path() {
    int ch = c();
    if (!(ch == kEof || is_slash(ch) || ch == '?' || ch == '#')) {
      append_encoded(buffer_, static_cast<char>(ch), EncodeSet::path);
      return true;
    }
    auto& segments = url_.path_segments_;
    if (is_double_dot(buffer_)) {
      shorten_path();
      // A dot segment at the end leaves an empty segment, which keeps the trailing slash:
      // "/a/b/.." gives "/a/".
      if (!is_slash(ch)) segments.emplace_back();
    } else if (is_single_dot(buffer_)) {
      if (!is_slash(ch)) segments.emplace_back();
    } else {
      // Only the first segment can be a drive; "C|" is stored as "C:" so that the checks for a
      // normalized drive letter recognize it.
      if (url_.scheme_ == "file" && segments.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
      segments.push_back(std::move(buffer_));
    }
    buffer_.clear();
    if (ch == '?') {
      url_.query_ = std::string();
      state_ = State::query;
    } else if (ch == '#') {
      url_.fragment_ = std::string();
      state_ = State::fragment;
    }
    return true;
  }

  bool opaque_path() {
    int ch = c();
    if (ch == '?') {
      url_.query_ = std::string();
      state_ = State::query;
    } else if (ch == '#') {
      url_.fragment_ = std::string();
      state_ = State::fragment;
    } else if (ch == ' ') {
      // A blank right before the query or fragment is escaped so that it
      // survives their removal.
      auto rest = remaining();
      *url_.opaque_path_ += (rest.starts_with('?') || rest.starts_with('#')) ? "%20" : " ";
    } else if (ch != kEof) {
      append_encoded(*url_.opaque_path_, static_cast<char>(ch), EncodeSet::c0_control);
    }
    return true;
  }

  bool query() {
    int ch = c();
    if (ch == '#' || ch == kEof) {
      auto set = special() ? EncodeSet::special_query : EncodeSet::query;
      for (char b : buffer_) append_encoded(*url_.query_, b, set);
      buffer_.clear();
      if (ch == '#') {
        url_.fragment_ = std::string();
        state_ = State::fragment;
      }
    } else {
      buffer_ += static_cast<char>(ch);
    }
    return true;
  }

  bool fragment() {
    // The state that switched here has set url_.fragment_ to an empty string, so the dereference
    // is valid.
    if (c() != kEof) append_encoded(*url_.fragment_, static_cast<char>(c()), EncodeSet::fragment);
    return true;
  }

  std::string input_;
  const Url* base_;
  Url url_;
  State state_ = State::scheme_start;
  // Signed, because states step it back and scheme() sets it to -1 to start over.
  std::ptrdiff_t pointer_ = 0;
  // Text of the part being read. A state may leave it filled for the next one: scheme_start() for
  // scheme(), and file_host() for path() when it holds a drive letter.
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  uint32_t port_value_ = 0;
  bool port_digits_ = false;
};

// ---------------------------------------------------------------- Url

std::optional<Url> parse_url(std::string_view input, const Url* base) { return UrlParser(input, base).run(); }

// There is no value for "file" or for a scheme outside the table; port() compares against this, so
// non-special URLs keep whatever port they are given.
std::optional<uint16_t> default_port(std::string_view scheme) {
  for (const auto& s : kSpecialSchemes) {
    if (s.name == scheme) return s.port;
  }
  return std::nullopt;
}

std::optional<uint16_t> Url::port_or_default() const { return port_ ? port_ : default_port(scheme_); }

bool Url::is_special() const { return is_special_scheme(scheme_); }

// Each segment gets a leading slash, so the segments "a" and "" read "/a/", and an empty list
// gives an empty path.
std::string Url::path() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const auto& segment : path_segments_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += '@';
    }
    out += host_->text;
    if (port_) out += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && path_segments_.size() > 1 && path_segments_[0].empty()) {
    // Keeps "//" at the start of the path from reading as an authority.
    out += "/.";
  }
  out += path();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL takes its origin from the URL in its path, if that is http or https. The
    // recursion ends after one step, since the inner scheme is then not "blob".
    auto inner = parse_url(path());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "file" || !is_special() || !host_) return "null";
  std::string out = scheme_ + "://" + host_->text;
  if (port_) out += ":" + std::to_string(*port_);
  return out;
}

void Url::set_query(std::optional<std::string_view> query) {
  // No value removes the query together with its "?", while an empty string leaves a bare "?" in
  // the href.
  if (!query) {
    query_.reset();
    return;
  }
  std::string encoded;
  auto set = is_special() ? EncodeSet::special_query : EncodeSet::query;
  for (char c : to_valid_utf8(*query)) append_encoded(encoded, c, set);
  query_ = std::move(encoded);
}

// ---------------------------------------------------------------- helpers

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    // A broken or cut-off escape such as "%zz" or "%4" is copied as written. The decoded bytes
    // need not be valid UTF-8: decode_part repairs them, and parse_host refuses non-ASCII ones.
    if (input[i] == '%' && i + 2 < input.size() && base::is_ascii_hex_digit(input[i + 1]) && base::is_ascii_hex_digit(input[i + 2])) {
      out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      // The decoded byte is not looked at again, so "%2541" gives "%41" and not "A".
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}


}  // namespace norva::base
