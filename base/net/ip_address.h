// Strict IP address texts: IPv4 in dotted-decimal form, IPv6 in its text
// forms, both to network-order bytes and back to their canonical text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace norva::base {

using Ipv4Address = std::array<uint8_t, 4>;
using Ipv6Address = std::array<uint8_t, 16>;
using IpAddress = std::variant<Ipv4Address, Ipv6Address>;

// Exactly four decimal parts 0-255 joined by ".", without leading zeros or
// anything else ("1.2.3.4"; not "01.2.3.4", "1.2.3", "0x1.2.3.4").
std::optional<Ipv4Address> parse_ipv4(std::string_view text);

// Eight groups of 1 to 4 hexadecimal digits, one "::" for a run of zero
// groups, optionally a dotted-decimal IPv4 tail; no zone index, no brackets.
std::optional<Ipv6Address> parse_ipv6(std::string_view text);

// Either form, told apart by the text.
std::optional<IpAddress> parse_ip_address(std::string_view text);

std::string format_ipv4(const Ipv4Address& address);

// RFC 5952: lower-case hexadecimal without leading zeros, the first longest
// run of two or more zero groups as "::". An IPv4 tail is never written.
std::string format_ipv6(const Ipv6Address& address);

std::string format_ip_address(const IpAddress& address);

}  // namespace norva::base
