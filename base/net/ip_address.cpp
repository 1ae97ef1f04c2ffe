/*
 * Parses and writes IP address texts. A colon anywhere sends a text to the IPv6 parser, anything
 * else to the IPv4 one, and both must consume the whole text. IPv6 work goes through eight 16-bit
 * groups: the parser fills them and parse_ipv6 splits each into two bytes, high byte first, while
 * format_ipv6 joins the bytes again. Nothing is kept between calls, and a refusal is an empty
 * optional.
 */
#include "base/net/ip_address.h"

#include <cstddef>

namespace norva::base {
namespace {

using Pieces = std::array<uint16_t, 8>;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The dotted-decimal tail of an IPv6 text; fills two pieces from `index`.
bool parse_ipv4_tail(std::string_view text, size_t& pos, Pieces& pieces, size_t& index) {
  // The tail needs two groups, so it can start at group 6 at the latest.
  if (index > 6) return false;
  int numbers_seen = 0;
  while (pos < text.size()) {
    if (numbers_seen > 0) {
      if (text[pos] != '.' || numbers_seen >= 4) return false;
      ++pos;
    }
    if (pos >= text.size() || !is_digit(text[pos])) return false;
    int value = -1;
    while (pos < text.size() && is_digit(text[pos])) {
      if (value == 0) return false;  // a leading zero
      value = (value < 0 ? 0 : value * 10) + (text[pos] - '0');
      if (value > 255) return false;
      ++pos;
    }
    // Two numbers share a group, the first moved up by one byte: 192 then 0 gives 0xC000.
    pieces[index] = static_cast<uint16_t>(pieces[index] * 0x100 + value);
    ++numbers_seen;
    if (numbers_seen == 2 || numbers_seen == 4) ++index;
  }
  return numbers_seen == 4;
}

// The IPv6 parser of the URL Standard, which accepts exactly the RFC 4291
// text forms.
std::optional<Pieces> parse_ipv6_pieces(std::string_view text) {
  Pieces pieces{};
  size_t index = 0;
  std::optional<size_t> compress;
  size_t pos = 0;
  auto at = [&](size_t i) { return i < text.size() ? text[i] : '\0'; };
  if (at(pos) == ':') {
    if (at(pos + 1) != ':') return std::nullopt;
    pos += 2;
    // A leading "::" counts as one group already, so compress is 1 and group 0 stays zero.
    compress = ++index;
  }
  while (pos < text.size()) {
    if (index == 8) return std::nullopt;
    if (text[pos] == ':') {
      if (compress) return std::nullopt;
      ++pos;
      compress = ++index;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && pos < text.size() && hex_value(text[pos]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(text[pos]));
      ++pos;
      ++length;
    }
    if (at(pos) == '.' && pos < text.size()) {
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal belong to the first decimal number, so go back and
      // read them again.
      pos -= length;
      if (!parse_ipv4_tail(text, pos, pieces, index)) return std::nullopt;
      break;
    }
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      // A single colon at the end is refused; in "1::" another colon follows, and the next round
      // takes it.
      if (pos >= text.size()) return std::nullopt;
    } else if (pos < text.size()) {
      return std::nullopt;
    }
    pieces[index++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    // Groups read after "::" move to the end, last one first. For "::1", index is 2 and compress
    // is 1, so one swap exchanges pieces[7] and pieces[1]; the zeros swapped back fill the gap.
    size_t swaps = index - *compress;
    index = 7;
    while (index != 0 && swaps > 0) {
      std::swap(pieces[index], pieces[*compress + swaps - 1]);
      --index;
      --swaps;
    }
  } else if (index != 8) {
    return std::nullopt;
  }
  return pieces;
}

}  // namespace

std::optional<Ipv4Address> parse_ipv4(std::string_view text) {
  Ipv4Address address{};
  size_t pos = 0;
  for (size_t part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    size_t start = pos;
    unsigned value = 0;
    // Stopping after three digits keeps value at 999 or less; a fourth digit then fails as a
    // missing "." or as text left over.
    while (pos < text.size() && is_digit(text[pos]) && pos - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    size_t length = pos - start;
    if (length == 0 || value > 255 || (length > 1 && text[start] == '0')) return std::nullopt;
    address[part] = static_cast<uint8_t>(value);
  }
  if (pos != text.size()) return std::nullopt;
  return address;
}

std::optional<Ipv6Address> parse_ipv6(std::string_view text) {
  auto pieces = parse_ipv6_pieces(text);
  if (!pieces) return std::nullopt;
  Ipv6Address address{};
  for (size_t i = 0; i < 8; ++i) {
    address[2 * i] = static_cast<uint8_t>((*pieces)[i] >> 8);
    address[2 * i + 1] = static_cast<uint8_t>((*pieces)[i] & 0xff);
  }
  return address;
}

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  if (text.find(':') != std::string_view::npos) {
    if (auto v6 = parse_ipv6(text)) return IpAddress{*v6};
    return std::nullopt;
  }
  if (auto v4 = parse_ipv4(text)) return IpAddress{*v4};
  return std::nullopt;
}

std::string format_ipv4(const Ipv4Address& address) {
  std::string out;
  for (size_t i = 0; i < 4; ++i) {
    if (i > 0) out += '.';
    out += std::to_string(address[i]);
  }
  return out;
}

std::string format_ipv6(const Ipv6Address& address) {
  Pieces pieces{};
  for (size_t i = 0; i < 8; ++i) {
    pieces[i] = static_cast<uint16_t>((address[2 * i] << 8) | address[2 * i + 1]);
  }
  // The first longest run of at least two zero groups.
  size_t best_start = 8, best_length = 1;
  for (size_t i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < 8 && pieces[i] == 0) ++i;
    // Strictly greater keeps the earlier of two equal runs, and the initial length of 1 rules out
    // a lone zero group.
    if (i - start > best_length) {
      best_start = start;
      best_length = i - start;
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // The group before has already written one colon, so one more completes "::"; at the start
      // both are needed.
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned digit = (pieces[i] >> shift) & 0xf;
      // The last digit is written even when it is zero, so a zero group outside the run reads "0".
      if (digit == 0 && leading && shift > 0) continue;
      leading = false;
      out += kHex[digit];
    }
    if (i != 7) out += ':';
  }
  return out;
}

std::string format_ip_address(const IpAddress& address) {
  if (const auto* v4 = std::get_if<Ipv4Address>(&address)) return format_ipv4(*v4);
  return format_ipv6(std::get<Ipv6Address>(address));
}

}  // namespace norva::base
