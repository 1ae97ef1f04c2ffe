// The rules of a DNS-over-HTTPS exchange, all pure: which names may be
// resolved, how the query is formed, which response and which JSON answer
// are accepted, and which addresses come out of it. Any doubt about an
// answer refuses it whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/http_headers.h"
#include "base/net/ip_address.h"

namespace norva::launcher {

// The record type asked for: A (1) or AAAA (28). The value is part of the
// cache slot number.
enum class DnsFamily : uint8_t { ipv4 = 0, ipv6 = 1 };

// Why a resolution gave no addresses. Never shown to anybody: the caller
// only sees that no address came back.
enum class DnsRecoveryFailure : uint8_t {
  NotAllowed,
  DeadlinePassed,
  Busy,
  Transport,
  HttpStatus,
  ContentRefused,
  TooLarge,
  InvalidAnswer,
  NoAddress,
};

struct SocketAddress {
  base::IpAddress ip;
  uint16_t port = 443;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

bool is_ipv6(const SocketAddress& address);
// The address without brackets or port, as a resolve override takes it.
std::string address_text(const SocketAddress& address);

struct DohResolution {
  std::vector<SocketAddress> addresses;  // 1 to 16, distinct, port 443, in answer order
  uint32_t ttl = 0;                      // the smallest TTL of all records
};

inline constexpr size_t kDohBodyMaxBytes = 16384;
inline constexpr size_t kDohMaxAddresses = 16;

// The four service hosts that may be resolved, at fixed indexes: the API
// host, the sibling product's API host, the CDN host and the apex domain.
const std::array<std::string_view, 4>& host_allowlist();

// Exact in length, ASCII case-insensitive; a trailing dot does not match.
std::optional<size_t> host_allowlist_index(std::string_view host);

// One trailing dot dropped, 1 to 253 ASCII bytes of letter-digit-hyphen
// labels (1 to 63 long, no hyphen at either end), lowered.
std::optional<std::string> normalize_dns_name(std::string_view name);

// Public unicast only: no private, shared, loopback, link-local,
// documentation, benchmark, multicast or reserved range; IPv6 only within
// 2000::/3 outside its special blocks.
bool is_public_address(const base::IpAddress& address);

// The endpoint with name, type, edns_client_subnet, do and cd appended to
// its query; InvalidAnswer when the endpoint does not parse.
std::expected<std::string, DnsRecoveryFailure> build_doh_query(std::string_view endpoint, std::string_view host,
                                                               DnsFamily family);

// Status 200, bounded head and body length, identity encoding, a DNS JSON
// content type.
std::expected<void, DnsRecoveryFailure> check_doh_response_head(int status, const http::Headers& headers,
                                                                std::optional<uint64_t> content_length);

std::expected<DohResolution, DnsRecoveryFailure> parse_doh_answer(std::string_view body, std::string_view host,
                                                                  DnsFamily family);

#ifdef NORVA_TESTING
namespace testing {
// While set, loopback addresses (127.0.0.0/8, ::1 and IPv4-mapped
// 127.0.0.0/8) count as public, so answers can point at the local world.
void admit_loopback(bool admit);
}  // namespace testing
#endif

}  // namespace norva::launcher
