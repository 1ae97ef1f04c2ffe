/*
 * Resolves an allowlisted host through DNS over HTTPS with JSON answers, leaving the transfer
 * itself to the caller. build_doh_query makes the URL, check_doh_response_head judges status and
 * headers, and parse_doh_answer turns the body into addresses with port 443 and a TTL. The parser
 * checks the header, reads the records, follows the CNAME chain from the host and then holds each
 * record against that chain. Nothing is repaired or skipped: one unfit record refuses the whole
 * answer. Names are compared only after normalize_dns_name.
 */
#include "launcher/src/release/doh_answer.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "base/json/json.h"
#include "base/net/form_urlencoded.h"
#include "base/net/url.h"
#include "base/text/text.h"
#include "norva/build_config.h"

namespace norva::launcher {
namespace {

using Failure = DnsRecoveryFailure;

constexpr uint64_t kTypeCname = 5;
constexpr size_t kMaxAnswerRecords = 64;
constexpr size_t kMaxDataBytes = 253;
constexpr size_t kMaxChainNames = 9;    // the host and 8 CNAME steps
constexpr int kMaxAnswerNesting = 128;  // levels of arrays and objects, the answer's own included
constexpr size_t kMaxHeaderFields = 64;
constexpr size_t kMaxHeaderBytes = 8192;

#ifdef NORVA_TESTING
// Atomic, so that a test may switch it while another thread is checking addresses.
std::atomic<bool> loopback_admitted{false};
#endif

// DNS type numbers: 1 is an A record, 28 an AAAA record.
uint64_t record_type(DnsFamily family) { return family == DnsFamily::ipv4 ? 1 : 28; }

std::unexpected<Failure> refuse(Failure f) { return std::unexpected(f); }

bool is_letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool in_v4(const base::Ipv4Address& a, uint32_t net, int bits) {
  const uint32_t value = (uint32_t{a[0]} << 24) | (uint32_t{a[1]} << 16) | (uint32_t{a[2]} << 8) | a[3];
  const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  return (value & mask) == (net & mask);
}

constexpr uint32_t v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return (uint32_t{a} << 24) | (uint32_t{b} << 16) | (uint32_t{c} << 8) | d;
}

// The first `bits` bits of `a` equal those of `prefix` (given as its leading bytes).
bool in_v6(const base::Ipv6Address& a, std::initializer_list<uint8_t> prefix, int bits) {
  auto p = prefix.begin();
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    // Prefix bytes that are not given count as zero. For {0x20, 0x01} with 23 bits, two bytes are
    // compared whole and the third with mask 0xfe against 0, which matches 2001:0000 to 2001:01ff.
    const uint8_t want = p != prefix.end() ? *p++ : 0;
    const uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
    if ((a[i] & mask) != (want & mask)) return false;
  }
  return true;
}

bool is_public_v4(const base::Ipv4Address& a) {
  static constexpr std::pair<uint32_t, int> kRefused[] = {
      {v4(0, 0, 0, 0), 8},      {v4(10, 0, 0, 0), 8},     {v4(100, 64, 0, 0), 10}, {v4(127, 0, 0, 0), 8},
      {v4(169, 254, 0, 0), 16}, {v4(172, 16, 0, 0), 12},  {v4(192, 0, 0, 0), 24},  {v4(192, 0, 2, 0), 24},
      {v4(192, 88, 99, 0), 24}, {v4(192, 168, 0, 0), 16}, {v4(198, 18, 0, 0), 15}, {v4(198, 51, 100, 0), 24},
      {v4(203, 0, 113, 0), 24}, {v4(224, 0, 0, 0), 3},
  };
  return std::none_of(std::begin(kRefused), std::end(kRefused),
                      [&](const auto& range) { return in_v4(a, range.first, range.second); });
}

bool is_public_v6(const base::Ipv6Address& a) {
  // Only 2000::/3 can pass, which already rules out ::1, link-local, unique local and IPv4-mapped
  // addresses. The next condition cuts the special ranges out of that block.
  if (!in_v6(a, {0x20}, 3)) return false;
  return !in_v6(a, {0x20, 0x01}, 23) && !in_v6(a, {0x20, 0x01, 0x0d, 0xb8}, 32) && !in_v6(a, {0x20, 0x02}, 16) &&
         !in_v6(a, {0x3f, 0xff}, 20);
}

#ifdef NORVA_TESTING
bool is_test_loopback(const base::IpAddress& address) {
  if (const auto* a = std::get_if<base::Ipv4Address>(&address)) return (*a)[0] == 127;
  const auto& a = std::get<base::Ipv6Address>(address);
  const base::Ipv6Address one{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // In an IPv4-mapped address the IPv4 part starts at byte 12, so this also admits
  // ::ffff:127.x.x.x.
  return a == one || (in_v6(a, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96) && a[12] == 127);
}
#endif

// JSON keys of the answer, read by the table's rules.
const json::Value* member(const json::Object& object, std::string_view key) { return object.find(key); }

// A missing key, another JSON type and a number of another kind all give nullopt, so callers need
// a single test.
std::optional<uint64_t> plain_integer(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  const json::Number* n = value->if_number();
  if (n == nullptr || n->kind() != json::Number::Kind::unsigned_integer) return std::nullopt;
  return n->to_u64();
}

// The flag may be absent, but a null or a number in its place is refused.
bool optional_flag_ok(const json::Object& answer, std::string_view key) {
  const json::Value* v = member(answer, key);
  return v == nullptr || v->if_bool() != nullptr;
}

struct Record {
  std::string name;
  uint64_t type = 0;
  uint32_t ttl = 0;
  std::string data;
};

// Ensures that the answer belongs to the question asked. `host` must already be normalised, as it
// is compared with the normalised name from the answer.
std::expected<void, Failure> check_header(const json::Object& answer, const std::string& host, DnsFamily family) {
  auto status = plain_integer(member(answer, "Status"));
  if (!status || *status != 0) return refuse(Failure::InvalidAnswer);
  const json::Value* tc = member(answer, "TC");
  // "TC" marks a truncated answer. It has to be present and false, since a cut list could lack
  // part of the chain or some addresses.
  if (tc == nullptr || tc->if_bool() == nullptr || *tc->if_bool()) return refuse(Failure::InvalidAnswer);
  for (std::string_view flag : {"RD", "RA", "AD", "CD"}) {
    if (!optional_flag_ok(answer, flag)) return refuse(Failure::InvalidAnswer);
  }
  const json::Value* question = member(answer, "Question");
  const json::Array* questions = question ? question->if_array() : nullptr;
  if (questions == nullptr || questions->size() != 1) return refuse(Failure::InvalidAnswer);
  const json::Object* q = (*questions)[0].if_object();
  if (q == nullptr) return refuse(Failure::InvalidAnswer);
  const json::Value* name = member(*q, "name");
  const std::string* name_text = name ? name->if_string() : nullptr;
  // A name that cannot be normalised gives nullopt, which never equals the host, and is refused
  // here too.
  if (name_text == nullptr || normalize_dns_name(*name_text) != host) return refuse(Failure::InvalidAnswer);
  auto type = plain_integer(member(*q, "type"));
  if (!type || *type != record_type(family)) return refuse(Failure::InvalidAnswer);
  return {};
}

std::expected<Record, Failure> read_record(const json::Value& value, DnsFamily family) {
  const json::Object* r = value.if_object();
  if (r == nullptr) return refuse(Failure::InvalidAnswer);
  const json::Value* name = member(*r, "name");
  const std::string* name_text = name ? name->if_string() : nullptr;
  auto normalized = name_text ? normalize_dns_name(*name_text) : std::nullopt;
  auto type = plain_integer(member(*r, "type"));
  auto ttl = plain_integer(member(*r, "TTL"));
  const json::Value* data = member(*r, "data");
  const std::string* data_text = data ? data->if_string() : nullptr;
  // Only CNAME and the requested family are let through, so an AAAA record in an IPv4 answer
  // refuses everything. The TTL is bounded here because it is narrowed to 32 bits below.
  if (!normalized || !type || (*type != kTypeCname && *type != record_type(family)) || !ttl ||
      *ttl > std::numeric_limits<uint32_t>::max() || data_text == nullptr || data_text->size() > kMaxDataBytes) {
    return refuse(Failure::InvalidAnswer);
  }
  return Record{std::move(*normalized), *type, static_cast<uint32_t>(*ttl), *data_text};
}

// The host, then each CNAME target in turn, until a name has no CNAME.
std::expected<std::vector<std::string>, Failure> follow_chain(const std::vector<Record>& records,
                                                              const std::string& host) {
  std::vector<std::string> chain{host};
  for (;;) {
    // A reference into the vector that push_back may invalidate, so it must not be used after the
    // push at the end of the round.
    const std::string& last = chain.back();
    std::vector<const Record*> cnames;
    bool other_type = false;
    for (const auto& r : records) {
      if (r.name != last) continue;
      if (r.type == kTypeCname)
        cnames.push_back(&r);
      else
        other_type = true;
    }
    if (cnames.empty()) return chain;
    // A name with a CNAME may not carry an address as well. The length is tested only when another
    // step is due, so a chain of exactly nine names is still accepted.
    if (chain.size() >= kMaxChainNames || other_type) return refuse(Failure::InvalidAnswer);
    auto target = normalize_dns_name(cnames.front()->data);
    if (!target) return refuse(Failure::InvalidAnswer);
    // Repeated CNAME records are fine as long as they name the same target after normalising; two
    // different targets are refused.
    for (const Record* c : cnames) {
      if (normalize_dns_name(c->data) != target) return refuse(Failure::InvalidAnswer);
    }
    // A target already in the chain would be a loop, such as a to b and back to a.
    if (std::find(chain.begin(), chain.end(), *target) != chain.end()) return refuse(Failure::InvalidAnswer);
    chain.push_back(std::move(*target));
  }
}

// The text must parse as the family that was asked for; there is no fallback to the other one.
std::optional<base::IpAddress> address_of_family(const std::string& data, DnsFamily family) {
  if (family == DnsFamily::ipv4) {
    auto a = base::parse_ipv4(data);
    return a ? std::optional<base::IpAddress>(*a) : std::nullopt;
  }
  auto a = base::parse_ipv6(data);
  return a ? std::optional<base::IpAddress>(*a) : std::nullopt;
}

}  // namespace

bool is_ipv6(const SocketAddress& address) { return std::holds_alternative<base::Ipv6Address>(address.ip); }

std::string address_text(const SocketAddress& address) { return base::format_ip_address(address.ip); }

const std::array<std::string_view, 4>& host_allowlist() {
  // The order matters to callers that keep a position from host_allowlist_index.
  static const std::array<std::string_view, 4> hosts{config::kApiHost, config::kSiblingApiHost, config::kCdnHost,
                                                     config::kApexHost};
  return hosts;
}

std::optional<size_t> host_allowlist_index(std::string_view host) {
  const auto& hosts = host_allowlist();
  for (size_t i = 0; i < hosts.size(); ++i) {
    // Only `host` is lowered, so the entries have to be lowercase to match. A trailing dot is not
    // removed here; parse_doh_answer normalises the name first.
    if (hosts[i].size() == host.size() && base::lower_ascii(host) == hosts[i]) return i;
  }
  return std::nullopt;
}

std::optional<std::string> normalize_dns_name(std::string_view name) {
  if (name.empty()) return std::nullopt;
  // Takes off one root dot only: "a." becomes "a", while "." ends up empty and "a.." leaves an
  // empty label, and both are refused.
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return std::nullopt;
  size_t start = 0;
  for (;;) {
    const size_t dot = name.find('.', start);
    const std::string_view label =
        name.substr(start, dot == std::string_view::npos ? name.size() - start : dot - start);
    if (label.empty() || label.size() > 63) return std::nullopt;
    // A hyphen may stand inside a label but not at either end. Underscores and non-ASCII bytes are
    // refused anywhere.
    if (!is_letter_or_digit(label.front()) || !is_letter_or_digit(label.back())) return std::nullopt;
    for (char c : label) {
      if (!is_letter_or_digit(c) && c != '-') return std::nullopt;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return base::lower_ascii(name);
}

bool is_public_address(const base::IpAddress& address) {
#ifdef NORVA_TESTING
  // Comes first because the range checks below refuse loopback addresses.
  if (loopback_admitted && is_test_loopback(address)) return true;
#endif
  if (const auto* a = std::get_if<base::Ipv4Address>(&address)) return is_public_v4(*a);
  return is_public_v6(std::get<base::Ipv6Address>(address));
}

std::expected<std::string, DnsRecoveryFailure> build_doh_query(std::string_view endpoint, std::string_view host,
                                                               DnsFamily family) {
  auto url = base::parse_url(endpoint);
  if (!url) return refuse(Failure::InvalidAnswer);
  // The zero-length client subnet asks the resolver not to pass on the client's network. "do" is
  // false because read_record would refuse DNSSEC records, and "cd" is false so that the resolver
  // keeps validating.
  const std::string pairs = base::serialize_form_urlencoded({{"name", std::string(host)},
                                                             {"type", std::to_string(record_type(family))},
                                                             {"edns_client_subnet", "0.0.0.0/0"},
                                                             {"do", "false"},
                                                             {"cd", "false"}});
  // A query already in the endpoint is kept in front: "k=v" becomes "k=v&name=...".
  const std::string existing = url->query().value_or("");
  url->set_query(existing.empty() ? pairs : existing + "&" + pairs);
  return url->href();
}

std::expected<void, DnsRecoveryFailure> check_doh_response_head(int status, const http::Headers& headers,
                                                                std::optional<uint64_t> content_length) {
  if (status != 200) return refuse(Failure::HttpStatus);
  // A length that was not announced passes here; parse_doh_answer measures the actual body against
  // the same limit.
  if (content_length && *content_length > kDohBodyMaxBytes) return refuse(Failure::TooLarge);
  if (headers.entries().size() > kMaxHeaderFields) return refuse(Failure::TooLarge);
  size_t head_bytes = 0;
  // The 4 stands for the colon, the blank and the line end of each field.
  for (const auto& h : headers.entries()) head_bytes += h.name.size() + h.value.size() + 4;
  if (head_bytes > kMaxHeaderBytes) return refuse(Failure::TooLarge);

  // No Content-Encoding at all is accepted, whereas a missing Content-Type is refused below.
  if (auto encoding = headers.get("content-encoding")) {
    std::string_view first = encoding->substr(0, encoding->find(','));
    if (http::trim_header_blanks(first) != "identity") return refuse(Failure::ContentRefused);
  }
  auto type = headers.get("content-type");
  if (!type) return refuse(Failure::ContentRefused);
  for (char c : *type) {
    // Where char is signed, bytes from 0x80 are negative and fail the first comparison; where it
    // is unsigned they fail the second.
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return refuse(Failure::ContentRefused);
  }
  // Parameters are ignored: "application/json; charset=utf-8" is judged as "application/json".
  const std::string_view media = http::trim_header_blanks(type->substr(0, type->find(';')));
  if (media != "application/dns-json" && media != "application/json") return refuse(Failure::ContentRefused);
  return {};
}

std::expected<DohResolution, DnsRecoveryFailure> parse_doh_answer(std::string_view body, std::string_view host,
                                                                  DnsFamily family) {
  // Comes before parsing, so the JSON parser never sees a body over the limit.
  if (body.size() > kDohBodyMaxBytes) return refuse(Failure::TooLarge);
  auto normalized_host = normalize_dns_name(host);
  // Only the host asked for has to be on the allowlist; the targets of its CNAME records need not
  // be.
  if (!normalized_host || !host_allowlist_index(*normalized_host)) return refuse(Failure::NotAllowed);
  auto document = json::parse(body, kMaxAnswerNesting + 1);
  const json::Object* answer = document ? document->if_object() : nullptr;
  if (answer == nullptr) return refuse(Failure::InvalidAnswer);
  if (auto ok = check_header(*answer, *normalized_host, family); !ok) return std::unexpected(ok.error());

  const json::Value* list = member(*answer, "Answer");
  // A missing list means that the name has no such records, so this is NoAddress and not a
  // malformed answer. An empty list reaches the same result at the end.
  if (list == nullptr) return refuse(Failure::NoAddress);
  const json::Array* elements = list->if_array();
  if (elements == nullptr || elements->size() > kMaxAnswerRecords) return refuse(Failure::InvalidAnswer);
  // All records are read before the chain is followed, so their order in the answer does not
  // matter.
  std::vector<Record> records;
  for (const auto& element : *elements) {
    auto record = read_record(element, family);
    if (!record) return std::unexpected(record.error());
    records.push_back(std::move(*record));
  }

  auto chain = follow_chain(records, *normalized_host);
  if (!chain) return std::unexpected(chain.error());
  // Starts at the maximum so that the first record's TTL replaces it. The value cannot leave the
  // function unset, because a result without addresses is refused.
  DohResolution resolution{{}, std::numeric_limits<uint32_t>::max()};
  for (const auto& r : records) {
    if (r.type == kTypeCname) {
      // The last name of the chain has no CNAME, so it is left out of the search, and not finding
      // the owner among the others means a stray record. The chain holds at least the host, which
      // keeps end() - 1 valid.
      if (std::find(chain->begin(), chain->end() - 1, r.name) == chain->end() - 1)
        return refuse(Failure::InvalidAnswer);
    } else {
      // Addresses must belong to the name where the chain ends, so one for an unrelated name
      // refuses the answer.
      if (r.name != chain->back()) return refuse(Failure::InvalidAnswer);
      auto ip = address_of_family(r.data, family);
      if (!ip || !is_public_address(*ip)) return refuse(Failure::InvalidAnswer);
      SocketAddress address{*ip, 443};
      // Duplicates are dropped before the limit is tested, so repeated addresses do not use it up.
      if (std::find(resolution.addresses.begin(), resolution.addresses.end(), address) == resolution.addresses.end()) {
        if (resolution.addresses.size() >= kDohMaxAddresses) return refuse(Failure::InvalidAnswer);
        resolution.addresses.push_back(address);
      }
    }
    // CNAME records and duplicates count too: a CNAME with 60 and an address with 300 give 60, as
    // the result is no fresher than its shortest-lived step.
    resolution.ttl = std::min(resolution.ttl, r.ttl);
  }
  // Reached by an empty list and by a chain whose last name has no address record.
  if (resolution.addresses.empty()) return refuse(Failure::NoAddress);
  return resolution;
}

#ifdef NORVA_TESTING
namespace testing {
// The switch holds for the whole process until the next call, so a test that turns it on should
// turn it off again.
void admit_loopback(bool admit) { loopback_admitted = admit; }
}  // namespace testing
#endif

}  // namespace norva::launcher
