/*
 * Checks the rules of a DNS-over-HTTPS exchange in the order an exchange meets them: names,
 * addresses, the query URL, the response head and the JSON body. The body tests start from one
 * well-formed answer for kHost, built by the helpers in the middle, and vary it from row to row.
 * No test here sends a request or reads a clock. The one piece of state that lasts beyond a test
 * is the loopback switch, which has to be turned off again by the test that turns it on.
 */
#include "launcher/src/release/doh_answer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/net/url.h"
#include "norva/build_config.h"

namespace norva::launcher {
namespace {

using F = DnsRecoveryFailure;
using nlohmann::json;

// Has to be an allowlisted host, because parse_doh_answer refuses other hosts with NotAllowed
// before it judges the body. It is a std::string so that the tests can join text to it.
const std::string kHost = config::kApiHost;

TEST(DohAnswer, AllowlistAndNames) {
  std::string upper = kHost;
  // The cast matters: std::toupper is undefined for a negative value other than EOF, which a plain
  // char may hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The indexes are pinned because recovery_resolve builds its cache slot as index * 2 + family. A
  // reordered list would move every host to other slots.
  EXPECT_EQ(host_allowlist_index(upper), 0u);
  EXPECT_EQ(host_allowlist_index(config::kSiblingApiHost), 1u);
  EXPECT_EQ(host_allowlist_index(config::kCdnHost), 2u);
  EXPECT_EQ(host_allowlist_index(config::kApexHost), 3u);
  // The allowlist takes neither a trailing dot nor an extra leading character, whereas
  // normalize_dns_name below drops one trailing dot.
  EXPECT_FALSE(host_allowlist_index(kHost + "."));
  EXPECT_FALSE(host_allowlist_index("x" + kHost));

  EXPECT_EQ(normalize_dns_name("WWW.Example.COM."), "www.example.com");
  EXPECT_EQ(normalize_dns_name("a-1.b2"), "a-1.b2");
  // 63 is the longest label accepted; the same name with 64 stands in the refused list.
  EXPECT_EQ(normalize_dns_name(std::string(63, 'a') + ".x"), std::string(63, 'a') + ".x");
  // Only one trailing dot is dropped, so "a.b.." still ends in an empty label and fails, as do
  // "a..b" and ".a". The byte pair in "caf\xc3\xa9.x" is UTF-8 and falls outside the ASCII
  // letters, digits and hyphens.
  const std::string refused[] = {"",
                                 ".",
                                 "a..b",
                                 ".a",
                                 "a.b..",
                                 "-a.b",
                                 "a-.b",
                                 "a_b.c",
                                 "caf\xc3\xa9.x",
                                 std::string(64, 'a') + ".x",
                                 std::string(254, 'a')};
  for (const auto& name : refused) EXPECT_FALSE(normalize_dns_name(name)) << name;
}

TEST(DohAnswer, PublicAddresses) {
  struct Case {
    const char* text;
    bool is_public;
  } cases[] = {
      {"100.63.255.255", true},  {"100.128.0.0", true},      {"100.64.0.1", false},  {"172.15.0.1", true},
      {"172.32.0.1", true},      {"172.31.255.255", false},  {"192.0.1.1", true},    {"192.0.2.1", false},
      {"8.8.8.8", true},         {"127.0.0.1", false},       {"10.1.2.3", false},    {"169.254.1.1", false},
      {"192.168.1.1", false},    {"198.19.255.255", false},  {"198.20.0.0", true},   {"223.255.255.255", true},
      {"224.0.0.1", false},      {"255.255.255.255", false}, {"0.1.2.3", false},     {"2001:200::1", true},
      {"2001:1ff::1", false},    {"2001:db8::1", false},     {"3fff:1000::1", true}, {"3fff:fff::1", false},
      {"2002::1", false},        {"2606:4700::1111", true},  {"::1", false},         {"::", false},
      {"::ffff:8.8.8.8", false}, {"fc00::1", false},         {"fe80::1", false},     {"ff02::1", false},
      {"4000::1", false},
  };
  for (const auto& c : cases) {
    auto ip = base::parse_ip_address(c.text);
    // ASSERT ends the test here if the text does not parse, since the next line dereferences the
    // optional.
    ASSERT_TRUE(ip) << c.text;
    EXPECT_EQ(is_public_address(*ip), c.is_public) << c.text;
  }
}

TEST(DohAnswer, LoopbackSeamAdmitsOnlyLoopback) {
  // The switch stays set until it is cleared, so the checks up to the reset use EXPECT: a failed
  // ASSERT would return early and leave loopback admitted for the tests that follow.
  testing::admit_loopback(true);
  for (const char* text : {"127.77.1.2", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(is_public_address(*base::parse_ip_address(text))) << text;
  }
  for (const char* text : {"10.0.0.1", "::ffff:10.0.0.1", "fe80::1"}) {
    EXPECT_FALSE(is_public_address(*base::parse_ip_address(text))) << text;
  }
  testing::admit_loopback(false);
  EXPECT_FALSE(is_public_address(*base::parse_ip_address("127.0.0.1")));
}

TEST(DohAnswer, QueryUrl) {
  // The type is the DNS record number 28, not the enum value 1 of DnsFamily::ipv6. The slash of
  // the subnet has to arrive percent-encoded as %2F.
  EXPECT_EQ(build_doh_query("https://dns.example/resolve", kHost, DnsFamily::ipv6).value(),
            "https://dns.example/resolve?name=" + kHost + "&type=28&edns_client_subnet=0.0.0.0%2F0&do=false&cd=false");
  // The endpoint already has a query here, so the parameters join it with "&" and ct=x is kept;
  // without one, as above, they start with "?".
  EXPECT_EQ(
      build_doh_query("https://dns.example/resolve?ct=x", kHost, DnsFamily::ipv4).value(),
      "https://dns.example/resolve?ct=x&name=" + kHost + "&type=1&edns_client_subnet=0.0.0.0%2F0&do=false&cd=false");
  EXPECT_EQ(build_doh_query("not a url", kHost, DnsFamily::ipv4).error(), F::InvalidAnswer);
}

TEST(DohAnswer, ResponseHead) {
  // Turns the result into an optional failure so that one comparison covers both outcomes; nullopt
  // means the head was accepted.
  auto head = [](int status, http::Headers headers, std::optional<uint64_t> length = std::nullopt) {
    auto r = check_doh_response_head(status, headers, length);
    return r ? std::optional<F>() : r.error();
  };
  const http::Headers dns_json{{"content-type", "application/dns-json"}};
  EXPECT_EQ(head(200, dns_json), std::nullopt);
  EXPECT_EQ(head(200, {{"content-type", "application/dns-json; charset=utf-8"}}), std::nullopt);
  // Spaces around the media type are ignored. 16384 equals kDohBodyMaxBytes and is the largest
  // length accepted; 16385 below is TooLarge.
  EXPECT_EQ(head(200, {{"content-type", " application/json "}}, 16384), std::nullopt);
  EXPECT_EQ(head(200, {{"content-type", "application/dns-json"}, {"content-encoding", "identity"}}), std::nullopt);
  EXPECT_EQ(head(302, dns_json), F::HttpStatus);
  EXPECT_EQ(head(200, dns_json, 16385), F::TooLarge);
  // The media type is compared case-sensitively, so the capital A alone causes the refusal.
  EXPECT_EQ(head(200, {{"content-type", "Application/json"}}), F::ContentRefused);
  EXPECT_EQ(head(200, {{"content-type", "text/plain"}}), F::ContentRefused);
  EXPECT_EQ(head(200, {}), F::ContentRefused);
  EXPECT_EQ(head(200, {{"content-type", "application/dns-json"}, {"content-encoding", "gzip"}}), F::ContentRefused);
  EXPECT_EQ(head(200, {{"content-type", "application/json\x01"}}), F::ContentRefused);

  http::Headers many = dns_json;
  // The content type plus 63 more makes 64 fields, the most accepted; the 65th added below gives
  // TooLarge.
  for (int i = 0; i < 63; ++i) many.add("x-a", "1");
  EXPECT_EQ(head(200, many), std::nullopt);
  many.add("x-a", "1");
  EXPECT_EQ(head(200, many), F::TooLarge);
  // name + value + 4 per field, 8192 in all
  http::Headers big = dns_json;  // 12 + 20 + 4 = 36
  // The value is 8149 bytes long, so this field costs 3 + 8149 + 4 = 8156 and the total is 36 +
  // 8156 = 8192, exactly the limit. The empty field "x" added next costs 1 + 0 + 4 = 5 and goes
  // over it, with far fewer than 64 fields in play.
  big.add("x-b", std::string(8192 - 36 - 4 - 3, 'v'));
  EXPECT_EQ(head(200, big), std::nullopt);
  big.add("x", "");
  EXPECT_EQ(head(200, big), F::TooLarge);
}

// A null `records` leaves the Answer key out, which differs from an empty array, where the key is
// present. An Answer that is itself null therefore has to be set afterwards. The question name
// ends in a dot, so the parser must normalize it before comparing it with the host.
json answer(int type, json records) {
  json a = {{"Status", 0},
            {"TC", false},
            {"RD", true},
            {"RA", true},
            {"AD", false},
            {"CD", false},
            {"Question", json::array({{{"name", kHost + "."}, {"type", type}}})}};
  if (!records.is_null()) a["Answer"] = records;
  return a;
}
// The TTL is 64 bits wide so that a row can pass 4294967296, one more than 32 bits hold. A
// negative TTL cannot be expressed here and is written out by hand in its row.
json rec(const std::string& name, int type, uint64_t ttl, const std::string& data) {
  return {{"name", name}, {"type", type}, {"TTL", ttl}, {"data", data}};
}

std::string chain_name(int i) { return "c" + std::to_string(i) + ".cdn.example"; }

// A chain of `steps` CNAME records from the host, then one address.
json cname_chain(int steps) {
  json records = json::array();
  std::string from = kHost;
  for (int i = 0; i < steps; ++i) {
    // The target carries a trailing dot but the owner name of the next record does not, so the
    // chain only links up if the parser normalizes both. With 2 steps the records are host to c0,
    // c0 to c1, then the address on c1.
    records.push_back(rec(from, 5, 100, chain_name(i) + "."));
    from = chain_name(i);
  }
  records.push_back(rec(from, 1, 100, "8.8.8.8"));
  return records;
}

TEST(DohAnswer, ParseTable) {
  // `seventeen` starts as null and becomes a copy of `sixteen` below, plus one new address.
  // `twice` also holds 17 records but only 16 distinct addresses, which shows that the limit of 16
  // applies after repeats are removed.
  json sixteen = json::array(), seventeen;
  for (int i = 1; i <= 16; ++i) sixteen.push_back(rec(kHost, 1, 60, "8.8.8." + std::to_string(i)));
  seventeen = sixteen;
  seventeen.push_back(rec(kHost, 1, 60, "8.8.8.17"));
  json twice = sixteen;
  twice.push_back(rec(kHost, 1, 60, "8.8.8.1"));

  // Takes the answer by value, so the caller's object stays as it was. The discarded value serves
  // as the mark for erasing a key, because null is itself a value that a row needs to set.
  auto with = [](json a, const std::string& key, json value) {
    if (value.is_discarded())
      a.erase(key);
    else
      a[key] = value;
    return a;
  };
  const json one = json::array({rec(kHost, 1, 60, "8.8.8.8")});
  const json drop = json::value_t::discarded;
  // This answer and the three after it each contain a public address for a name in play, so they
  // must be refused for the shape of their CNAME records and not for want of an address.
  json loop = json::array(
      {rec(kHost, 5, 60, "a.cdn.example"), rec("a.cdn.example", 5, 60, kHost), rec("a.cdn.example", 1, 60, "8.8.8.8")});
  json two_targets = json::array(
      {rec(kHost, 5, 60, "a.cdn.example"), rec(kHost, 5, 60, "b.cdn.example"), rec("a.cdn.example", 1, 60, "8.8.8.8")});
  json stray_cname = json::array({rec("x.cdn.example", 5, 60, "y.cdn.example"), rec(kHost, 1, 60, "8.8.8.8")});
  json cname_and_a = json::array(
      {rec(kHost, 5, 60, "a.cdn.example"), rec(kHost, 1, 60, "8.8.8.8"), rec("a.cdn.example", 1, 60, "8.8.4.4")});
  json bad_question = answer(1, one);
  // `with` replaces top-level keys only, so this nested name is changed by hand.
  bad_question["Question"][0]["name"] = "other.example.";
  // Arrays nested `levels` deep; under an ignored key of the answer object they reach one deeper.
  auto nested = [](int levels) {
    json value = json::array();
    // json::array always wraps the value in a new array. nested(3) gives [[[]]], and nested(127)
    // inside the answer object reaches the 128 levels that are still accepted.
    for (int i = 1; i < levels; ++i) value = json::array({value});
    return value;
  };

  // The type in the body and the family asked for are given separately, so a row can set them at
  // odds, as "question of other type" does. RD may be absent but must be a boolean when present.
  // The TTL is the smallest over CNAME and address records alike: 10 and 300 give 10.
  struct Case {
    const char* name;
    json body;
    DnsFamily family;
    // Empty means the answer is accepted, and only then are `addresses` and `ttl` compared;
    // refused rows leave both at 0.
    std::optional<F> failure;
    size_t addresses = 0;
    uint32_t ttl = 0;
  } cases[] = {
      {"one address", answer(1, one), DnsFamily::ipv4, {}, 1, 60},
      {"ipv6", answer(28, json::array({rec(kHost, 28, 30, "2606:4700::1111")})), DnsFamily::ipv6, {}, 1, 30},
      {"16 distinct", answer(1, sixteen), DnsFamily::ipv4, {}, 16, 60},
      {"17 distinct", answer(1, seventeen), DnsFamily::ipv4, F::InvalidAnswer},
      {"repeat counts once", answer(1, twice), DnsFamily::ipv4, {}, 16, 60},
      {"8 CNAME steps", answer(1, cname_chain(8)), DnsFamily::ipv4, {}, 1, 100},
      {"9 CNAME steps", answer(1, cname_chain(9)), DnsFamily::ipv4, F::InvalidAnswer},
      {"CNAME loop", answer(1, loop), DnsFamily::ipv4, F::InvalidAnswer},
      {"two CNAME targets", answer(1, two_targets), DnsFamily::ipv4, F::InvalidAnswer},
      {"CNAME off the chain", answer(1, stray_cname), DnsFamily::ipv4, F::InvalidAnswer},
      {"CNAME beside an address", answer(1, cname_and_a), DnsFamily::ipv4, F::InvalidAnswer},
      {"CNAME ttl lowers",
       answer(1, json::array({rec(kHost, 5, 10, "a.cdn.example"), rec("a.cdn.example", 1, 300, "8.8.8.8")})),
       DnsFamily::ipv4,
       {},
       1,
       10},
      {"only CNAME", answer(1, json::array({rec(kHost, 5, 10, "a.cdn.example")})), DnsFamily::ipv4, F::NoAddress},
      {"Answer absent", answer(1, nullptr), DnsFamily::ipv4, F::NoAddress},
      {"Answer empty", answer(1, json::array()), DnsFamily::ipv4, F::NoAddress},
      {"Answer null", with(answer(1, one), "Answer", nullptr), DnsFamily::ipv4, F::InvalidAnswer},
      {"Status 3", with(answer(1, one), "Status", 3), DnsFamily::ipv4, F::InvalidAnswer},
      {"no TC", with(answer(1, one), "TC", drop), DnsFamily::ipv4, F::InvalidAnswer},
      {"TC true", with(answer(1, one), "TC", true), DnsFamily::ipv4, F::InvalidAnswer},
      {"RD as 1", with(answer(1, one), "RD", 1), DnsFamily::ipv4, F::InvalidAnswer},
      {"no RD", with(answer(1, one), "RD", drop), DnsFamily::ipv4, {}, 1, 60},
      {"128 levels deep", with(answer(1, one), "Comment", nested(127)), DnsFamily::ipv4, {}, 1, 60},
      {"129 levels deep", with(answer(1, one), "Comment", nested(128)), DnsFamily::ipv4, F::InvalidAnswer},
      {"other question", bad_question, DnsFamily::ipv4, F::InvalidAnswer},
      {"question of other type", answer(1, one), DnsFamily::ipv6, F::InvalidAnswer},
      {"private address", answer(1, json::array({rec(kHost, 1, 60, "10.0.0.1")})), DnsFamily::ipv4, F::InvalidAnswer},
      {"IPv6 text in A", answer(1, json::array({rec(kHost, 1, 60, "2606:4700::1")})), DnsFamily::ipv4,
       F::InvalidAnswer},
      {"mapped text in A", answer(1, json::array({rec(kHost, 1, 60, "::ffff:8.8.8.8")})), DnsFamily::ipv4,
       F::InvalidAnswer},
      {"IPv4 text in AAAA", answer(28, json::array({rec(kHost, 28, 60, "8.8.8.8")})), DnsFamily::ipv6,
       F::InvalidAnswer},
      {"negative TTL", answer(1, json::array({{{"name", kHost}, {"type", 1}, {"TTL", -1}, {"data", "8.8.8.8"}}})),
       DnsFamily::ipv4, F::InvalidAnswer},
      {"TTL beyond 32 bits", answer(1, json::array({rec(kHost, 1, 4294967296, "8.8.8.8")})), DnsFamily::ipv4,
       F::InvalidAnswer},
      {"TTL 0", answer(1, json::array({rec(kHost, 1, 0, "8.8.8.8")})), DnsFamily::ipv4, {}, 1, 0},
      {"record type 2", answer(1, json::array({rec(kHost, 2, 60, "ns.example")})), DnsFamily::ipv4, F::InvalidAnswer},
      {"not an object", json::array(), DnsFamily::ipv4, F::InvalidAnswer},
  };
  for (const auto& c : cases) {
    // Puts the row's name into a failure message, since all rows share the same checks below.
    SCOPED_TRACE(c.name);
    auto r = parse_doh_answer(c.body.dump(), kHost, c.family);
    if (c.failure) {
      // error() may be read only when there is no value, so this has to stop the test first; the
      // rows after it are then not run.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.failure);
    } else {
      ASSERT_TRUE(r) << static_cast<int>(r.error());
      EXPECT_EQ(r->addresses.size(), c.addresses);
      EXPECT_EQ(r->ttl, c.ttl);
    }
  }
}

TEST(DohAnswer, ParseLimitsAndOrder) {
  // The higher address comes first, so the checks below would fail if the parser sorted the
  // addresses instead of keeping answer order.
  const std::string ok = answer(1, json::array({rec(kHost, 1, 60, "9.9.9.9"), rec(kHost, 1, 60, "8.8.8.8")})).dump();
  auto r = parse_doh_answer(ok, kHost, DnsFamily::ipv4);
  ASSERT_TRUE(r);
  EXPECT_EQ(address_text(r->addresses[0]), "9.9.9.9");
  EXPECT_EQ(r->addresses[1].port, 443);
  // The question in the body does not match this host either, which would be InvalidAnswer;
  // NotAllowed shows that the host is judged first.
  EXPECT_EQ(parse_doh_answer(ok, "other.example", DnsFamily::ipv4).error(), F::NotAllowed);
  // Trailing spaces are valid JSON whitespace, so only the size of 16385 can cause the refusal;
  // the same text padded to 16384 parses.
  EXPECT_EQ(parse_doh_answer(ok + std::string(16385 - ok.size(), ' '), kHost, DnsFamily::ipv4).error(), F::TooLarge);
  EXPECT_TRUE(parse_doh_answer(ok + std::string(16384 - ok.size(), ' '), kHost, DnsFamily::ipv4));
  EXPECT_EQ(parse_doh_answer(ok + "x", kHost, DnsFamily::ipv4).error(), F::InvalidAnswer);
  json too_many = json::array();
  // All 65 records repeat one address, so the limit on distinct addresses cannot be the cause: the
  // number of records is limited too. Erasing one leaves 64, which is accepted.
  for (int i = 0; i < 65; ++i) too_many.push_back(rec(kHost, 1, 60, "8.8.8.8"));
  EXPECT_EQ(parse_doh_answer(answer(1, too_many).dump(), kHost, DnsFamily::ipv4).error(), F::InvalidAnswer);
  too_many.erase(0);
  EXPECT_TRUE(parse_doh_answer(answer(1, too_many).dump(), kHost, DnsFamily::ipv4));
}

}  // namespace
}  // namespace norva::launcher
