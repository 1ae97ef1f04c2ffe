/*
 * Checks URL parsing, getters, serialisation and query replacement in two ways: against JSON
 * conformance data read at run time, and against case tables written into the tests. Conformance
 * text has its lone surrogate escapes replaced before JSON parsing; each object in the array is
 * then parsed as a URL and compared with its expected parts, while other array entries are
 * skipped. Two sets of excepted inputs turn the expected result for those inputs into a parse
 * failure. The tests share only these constant sets, built on first use, so they can run in any
 * order.
 */
#include "base/net/url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "base/net/form_urlencoded.h"
#include "testing/test_paths.h"

namespace norva::base {
namespace {

// ------------------------------------------------------------ WPT data files

std::string wpt_path(const std::string& name) { return std::string(NORVA_SHARED_DIR) + "/testdata/wpt-url/" + name; }

// JavaScript strings may hold lone surrogates, which the URL API turns into
// U+FFFD before parsing; the JSON reader refuses them, so do the same first.
std::string replace_lone_surrogates(const std::string& text) {
  auto surrogate_at = [&](size_t i) -> int {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return 0;
    unsigned value = std::stoul(text.substr(i + 2, 4), nullptr, 16);
    if (value >= 0xD800 && value <= 0xDBFF) return 1;
    if (value >= 0xDC00 && value <= 0xDFFF) return 2;
    return 0;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != 'u') {
      out.append(text, i, 2);  // any other escape, an escaped backslash included
      ++i;
      continue;
    }
    int kind = surrogate_at(i);
    if (kind == 1 && surrogate_at(i + 6) == 2) {
      out.append(text, i, 12);
      i += 11;
    } else if (kind != 0) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<nlohmann::json> load_wpt(const std::string& name) {
  // An absent result means the file could not be opened. Malformed JSON takes another way out:
  // parse throws.
  std::ifstream in(wpt_path(name), std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

// Missing conformance data is a failure, never a skip: a green run must mean the data was checked.
#define LOAD_WPT_OR_FAIL(var, name) \
  auto var = load_wpt(name);        \
  if (!var) FAIL() << "conformance data missing: " << wpt_path(name);

// ------------------------------------------------------------ URL API view

// The URL API's getters, as the WPT data states its expectations.
struct Observed {
  // Plain strings cannot tell an absent part from an empty one, so tests that care about the
  // difference ask Url directly.
  std::string href, origin, protocol, username, password, host, hostname, port, pathname, search, hash;
};

Observed observe(const Url& url) {
  Observed o;
  o.href = url.href();
  o.origin = url.origin();
  o.protocol = url.scheme() + ":";
  o.username = url.username();
  o.password = url.password();
  o.hostname = url.host() ? url.host()->text : "";
  o.port = url.port() ? std::to_string(*url.port()) : "";
  o.host = o.port.empty() ? o.hostname : o.hostname + ":" + o.port;
  o.pathname = url.path();
  // A bare "?" or "#" shows as empty text here, although href keeps the character.
  o.search = url.query() && !url.query()->empty() ? "?" + *url.query() : "";
  o.hash = url.fragment() && !url.fragment()->empty() ? "#" + *url.fragment() : "";
  return o;
}

std::string describe(const nlohmann::json& c) {
  std::string text = "input " + c["input"].dump();
  // The key is tested before it is read because operator[] on a const JSON object requires the key
  // to exist, and not every data file has to supply a base.
  if (c.contains("base") && !c["base"].is_null()) text += " base " + c["base"].dump();
  return text;
}

// ------------------------------------------------------------ IDNA exceptions

// Inputs of urltestdata.json whose expected result needs IDNA (UTS #46)
// mapping of a non-ASCII domain: this parser refuses every non-ASCII domain,
// so they fail to parse instead. Each is a non-ASCII host, written raw or
// percent-encoded, that the standard maps to an ASCII or punycode name.
const std::set<std::string>& idna_exceptions() {
  // Entries must match the decoded JSON input byte for byte. Some literals are split because a
  // hexadecimal escape swallows every hexadecimal digit after it: without the break, "\x82"
  // followed by "bar" would be read as one longer escape.
  static const std::set<std::string> kInputs = {
      "http://\xC3\xA9@\xC3\xA9",                               // U+00E9 in the host
      "http://GOO\xE2\x80\x8B\xE2\x81\xA0\xEF\xBB\xBFgoo.com",  // zero-width characters that IDNA drops
      "http://www.foo\xE3\x80\x82"
      "bar.com",                                                  // ideographic full stop as a label separator
      "http://\xEF\xBC\xA7\xEF\xBD\x8F.com",                      // full-width letters
      "http://\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xBD\xA0\xE5\xA5\xBD",  // Chinese name, punycode
      "https://fa\xC3\x9F.ExAmPlE/",                              // sharp s, punycode
      "http://"
      "\xEF\xBC\x90\xEF\xBC\xB8\xEF\xBD\x83\xEF\xBC\x90\xEF\xBC\x8E\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x95\xEF\xBC\x90\xEF"
      "\xBC\x8E\xEF\xBC\x90\xEF\xBC\x91",  // full-width IPv4 number form
      "ftp://%e2%98%83",                   // percent-encoded snowman, punycode
      "https://%e2%98%83",                 // percent-encoded snowman, punycode
      "file://a\xC2\xAD"
      "b/p",                // soft hyphen that IDNA drops
      "file://a%C2%ADb/p",  // percent-encoded soft hyphen
      "https://a%C2%ADb/",  // percent-encoded soft hyphen
      "file://loC\xF0\x9D\x90\x80\xF0\x9D\x90\x8B\xF0\x9D\x90\x87\xF0\x9D\x90\xA8\xF0\x9D\x90\xAC\xF0\x9D\x90\xAD/usr/"
      "bin",  // mathematical bold letters mapped to "localhost"
  };
  return kInputs;
}

TEST(UrlConformance, UrlTestData) {
  // On missing data the macro returns from the test, so the dereference in the loop is reached
  // only with a loaded file.
  LOAD_WPT_OR_FAIL(data, "urltestdata.json");
  int checked = 0;
  for (const auto& c : *data) {
    if (!c.is_object()) continue;  // comments
    SCOPED_TRACE(describe(c));
    std::string input = c["input"];
    std::optional<Url> base;
    if (!c["base"].is_null()) base = parse_url(c["base"].get<std::string>());
    std::optional<Url> url;
    // A base that was given but does not parse leaves url absent, which then counts as the failure
    // of the whole case. A null base means the input has to stand alone.
    if (c["base"].is_null() || base) url = parse_url(input, base ? &*base : nullptr);
    // The lookup uses the input alone, whatever the base, and comes before the expected values are
    // read, since those describe the mapped host. A listed input that starts to parse fails here,
    // which shows that its entry is out of date.
    if (idna_exceptions().contains(input)) {
      EXPECT_FALSE(url) << "listed as needing IDNA but parsed: " << url->href();
      continue;
    }
    ++checked;
    // Cases that should parse need not carry this key; the default of false covers them.
    if (c.value("failure", false)) {
      EXPECT_FALSE(url) << "parsed as " << url->href();
      continue;
    }
    EXPECT_TRUE(url);
    // Moving on instead of ending the test lets one run report every failing case, and keeps the
    // absent value from being dereferenced.
    if (!url) continue;
    Observed o = observe(*url);
    EXPECT_EQ(o.href, c["href"]);
    if (c.contains("origin")) {
      EXPECT_EQ(o.origin, c["origin"]);
    }
    EXPECT_EQ(o.protocol, c["protocol"]);
    EXPECT_EQ(o.username, c["username"]);
    EXPECT_EQ(o.password, c["password"]);
    EXPECT_EQ(o.host, c["host"]);
    EXPECT_EQ(o.hostname, c["hostname"]);
    EXPECT_EQ(o.port, c["port"]);
    EXPECT_EQ(o.pathname, c["pathname"]);
    EXPECT_EQ(o.search, c["search"]);
    EXPECT_EQ(o.hash, c["hash"]);
    if (c.contains("searchParams")) {
      EXPECT_EQ(serialize_form_urlencoded(parse_form_urlencoded(url->query().value_or(""))), c["searchParams"]);
    }
  }
  // Without a lower bound, a truncated or reshaped data file would pass with hardly any comparison
  // made. Skipped entries and excepted inputs do not count towards it.
  EXPECT_GT(checked, 800);
}

// Inputs of toascii.json that IDNA maps to an ASCII or punycode name; this
// parser refuses them as non-ASCII domains.
const std::set<std::string>& toascii_idna_exceptions() {
  // One non-ASCII label is enough to refuse the whole host, even when the others are ASCII, as in
  // "x-.\xC3\x9F". Adjacent literals without a comma between them form a single entry, so a lost
  // or added comma changes which hosts are excepted.
  static const std::set<std::string> kInputs = {
      "a\xE2\x80\xA0--",
      "-\xE2\x80\xA0",
      "-x.\xC3\x9F",
      "x-.\xC3\x9F",
      "x..\xC3\x9F",
      "xn--zca.\xC3\x9F",
      "ab--c.\xC3\x9F",
      "\xE0\xB7\x81\xE0\xB7\x8A\xE2\x80\x8D\xE0\xB6\xBB\xE0\xB7\x93",
      "\xD9\x86\xD8\xA7\xD9\x85\xD9\x87\xE2\x80\x8C\xD8\xA7\xDB\x8C",
      "x01234567890123456789012345678901234567890123456789012345678901\xE2\x80\xA0",
      "x01234567890123456789012345678901234567890123456789012345678901x.\xC3\x9F",
      "01234567890123456789012345678901234567890123456789.01234567890123456789012345678901234567890123456789."
      "01234567890123456789012345678901234567890123456789.01234567890123456789012345678901234567890123456789."
      "0123456789012345678901234567890123456789012345678.\xC3\x9F",
      "a\xC2\xAD"
      "b",
      "\xE2\x89\xA0",
      "\xE2\x89\xAE",
      "\xE2\x89\xAF",
      "=\xCC\xB8",
      "<\xCC\xB8",
      ">\xCC\xB8",
      "=\xC2\xAD\xCC\xB8",
      "<\xC2\xAD\xCC\xB8",
      ">\xC2\xAD\xCC\xB8",
      "fa\xC3\x9F.de",
      "\xCE\xB2\xCF\x8C\xCE\xBB\xCE\xBF\xCF\x82.com",
      "\xE0\xB7\x81\xE0\xB7\x8A\xE2\x80\x8D\xE0\xB6\xBB\xE0\xB7\x93.com",
      "\xD9\x86\xD8\xA7\xD9\x85\xD9\x87\xE2\x80\x8C\xD8\xA7\xDB\x8C.com",
      "www.loo\xC4\xB8out.net",
      "\xE1\x97\xAF\xE1\x97\xAF\xE1\x97\xAF.lookout.net",
      "www.lookout.\xD1\x81\xD0\xBE\xD0\xBC",
      "www.lookout\xE2\x80\xA7net",
      "look\xE1\xA0\x8Eout.net",
      "look\xE2\x81\xA0out.net",
      "look\xEF\xBB\xBFout.net",
      "look\xCD\x81out.net",
      "look\xE2\x81\xABout.net",
      "B\xC3\xBC"
      "cher.de",
      "\xE2\x99\xA5.net",
      "\xD3\x80.com",
      "\xF0\xAF\xA1\xA8.com",
      "\xE2\x86\x83.com",
      "look\xCD\x8Fout.net",
      "\xE0\xA7\x9C.com",
      "\xE1\xBA\x9E.com",
      "\xE1\xBA\x9E.foo.com",
      "foo\xCC\x80.bar.com",
  };
  return kInputs;
}

// Hosts fed through "https://<input>/x", as the WPT runner does.
TEST(UrlConformance, ToAscii) {
  LOAD_WPT_OR_FAIL(data, "toascii.json");
  for (const auto& c : *data) {
    if (!c.is_object()) continue;
    SCOPED_TRACE(describe(c));
    std::string input = c["input"];
    // The https scheme makes the input go through domain rules rather than opaque host rules, and
    // the fixed "/x" lets the path check below notice a host that ends too early or too late.
    auto url = parse_url("https://" + input + "/x");
    // A null output in the data means that the host must be refused, so both conditions lead to
    // the same expectation.
    if (c["output"].is_null() || toascii_idna_exceptions().contains(input)) {
      EXPECT_FALSE(url) << "parsed as " << url->href();
      continue;
    }
    EXPECT_TRUE(url);
    if (!url) continue;
    EXPECT_EQ(url->host()->text, c["output"]);
    EXPECT_EQ(url->path(), "/x");
    EXPECT_EQ(url->href(), "https://" + c["output"].get<std::string>() + "/x");
  }
}

// Only the UTF-8 column applies: this parser always encodes queries as UTF-8.
TEST(UrlConformance, PercentEncoding) {
  LOAD_WPT_OR_FAIL(data, "percent-encoding.json");
  for (const auto& c : *data) {
    if (!c.is_object()) continue;
    SCOPED_TRACE(describe(c));
    std::string input = c["input"];
    std::string expected = c["output"]["utf-8"];
    // The same text serves as query and as fragment and is compared with one expected value, which
    // suits only inputs that both parts encode alike.
    auto url = parse_url("https://doesnotmatter.invalid/?" + input + "#" + input);
    ASSERT_TRUE(url);
    // Comparing the optional itself makes an absent query fail too, instead of passing for an
    // empty one.
    EXPECT_EQ(url->query(), expected);
    EXPECT_EQ(url->fragment(), expected);
  }
}

// ------------------------------------------------------------ behaviour the callers rely on

TEST(Url, TellsAbsentQueryAndFragmentFromEmptyOnes) {
  struct Case {
    std::string_view input;
    std::optional<std::string> query, fragment;
  } cases[] = {
      {"https://api.example/v1/client-releases/evaluate", std::nullopt, std::nullopt},
      {"https://api.example/v1/client-releases/evaluate?", "", std::nullopt},
      {"https://api.example/v1/client-releases/evaluate#", std::nullopt, ""},
      {"https://api.example/v1/client-releases/evaluate?#", "", ""},
      {"tovrel://play?c=x#", "c=x", ""},
      {"tovrel://maps", std::nullopt, std::nullopt},
      {"tovrel://maps?", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    auto url = parse_url(c.input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->query(), c.query);
    EXPECT_EQ(url->fragment(), c.fragment);
    EXPECT_EQ(url->href(), c.input);  // a bare "?" or "#" survives serialisation
  }
}

TEST(Url, SplitsTheAuthority) {
  // The last "@" ends the credentials and the first ":" within them separates name from password.
  // Later separators are data and get escaped: "a@b@play" gives the name "a%40b", and "a:b:c@play"
  // gives "a" and "b%3Ac".
  struct Case {
    std::string_view input;
    std::string_view username, password, host;
    // Ports are compared as numbers with the default of their own scheme: "0443" is 443 and
    // vanishes under https, whereas 443 under http and 80 under https are kept.
    std::optional<uint16_t> port;
  } cases[] = {
      {"tovrel://user@play/", "user", "", "play", std::nullopt},
      {"tovrel://:secret@play/", "", "secret", "play", std::nullopt},
      {"tovrel://u:p@play:7/", "u", "p", "play", 7},
      {"tovrel://@play/", "", "", "play", std::nullopt},  // "@" leaves no trace in the fields
      {"tovrel://play:/", "", "", "play", std::nullopt},  // nor does an empty port
      {"tovrel://a@b@play/", "a%40b", "", "play", std::nullopt},
      {"tovrel://a:b:c@play/", "a", "b%3Ac", "play", std::nullopt},
      {"tovrel://play:443/", "", "", "play", 443},  // no default port for this scheme
      {"https://user:pw@api.example:443/", "user", "pw", "api.example", std::nullopt},
      {"https://api.example:443/", "", "", "api.example", std::nullopt},
      {"https://api.example:0443/", "", "", "api.example", std::nullopt},
      {"https://api.example:8443/", "", "", "api.example", 8443},
      {"http://api.example:443/", "", "", "api.example", 443},
      {"https://api.example:80/", "", "", "api.example", 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    auto url = parse_url(c.input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->username(), c.username);
    EXPECT_EQ(url->password(), c.password);
    ASSERT_TRUE(url->host());
    EXPECT_EQ(url->host()->text, c.host);
    EXPECT_EQ(url->port(), c.port);
  }
  auto explicit_443 = parse_url("https://api.example:443/v1/client-releases/evaluate");
  EXPECT_EQ(explicit_443->href(), "https://api.example/v1/client-releases/evaluate");
  // The explicit port was dropped during parsing, yet the effective port is still available
  // because it is derived from the scheme.
  EXPECT_EQ(explicit_443->port_or_default(), 443);
  EXPECT_EQ(parse_url("tovrel://play/")->port_or_default(), std::nullopt);
}

TEST(Url, KeepsHostCaseOnlyForNonSpecialSchemes) {
  // Schemes are lower-cased throughout, but only special schemes have their host percent-decoded
  // and lower-cased. Elsewhere the host keeps its case, and non-ASCII bytes are escaped instead of
  // refused.
  struct Case {
    std::string_view input;
    std::string_view scheme;
    HostKind kind;
    // An IPv6 host is compressed, and an embedded dotted address is rewritten in hexadecimal
    // groups: 192.0 becomes c000 and 2.1 becomes 0201, written without its leading zero as 201.
    std::string_view host;
  } cases[] = {
      {"TOVREL://play/", "tovrel", HostKind::opaque, "play"},
      {"tovrel://PLAY/", "tovrel", HostKind::opaque, "PLAY"},
      {"Norva-Ambervoltic://Play", "norva-ambervoltic", HostKind::opaque, "Play"},
      {"tovrel://b\xC3\xBC"
       "cher/",
       "tovrel", HostKind::opaque, "b%C3%BCcher"},
      {"tovrel:///path", "tovrel", HostKind::empty, ""},
      {"HTTPS://WWW.Example.COM/play", "https", HostKind::domain, "www.example.com"},
      {"https://CDN.example%2Enet/", "https", HostKind::domain, "cdn.example.net"},
      {"https://0x7f.1/", "https", HostKind::ipv4, "127.0.0.1"},
      {"https://2130706433/", "https", HostKind::ipv4, "127.0.0.1"},
      {"https://0177.0.0.1./", "https", HostKind::ipv4, "127.0.0.1"},
      {"https://[0:0::1]:443/", "https", HostKind::ipv6, "[::1]"},
      {"https://[::FFFF:192.0.2.1]/", "https", HostKind::ipv6, "[::ffff:c000:201]"},
      {"file:///C:/x", "file", HostKind::empty, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    auto url = parse_url(c.input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), c.scheme);
    ASSERT_TRUE(url->host());
    EXPECT_EQ(url->host()->kind, c.kind);
    EXPECT_EQ(url->host()->text, c.host);
  }
}

TEST(Url, RefusesWhatTheStandardRefusesAndNonAsciiDomains) {
  const std::string_view cases[] = {
      "",
      "play",      // relative without a base
      "https://",  // no host
      "https://user@/",
      "https://api.example:65536/",
      "https://api.example:8443x/",
      "https://api.example:-1/",
      "https://a b/",
      "https://[::1/",
      "https://[1.2.3.4]/",
      "https://1.2.3.256/",
      "https://0x100000000/",
      "https://1.2.3.09/",
      "tovrel://pl ay/",
      "tovrel://[play]/",
      "https://b\xC3\xBC"
      "cher.example/",  // needs IDNA
      "https://b%C3%BCcher.example/",
      "https://\xEF\xBD\x90lay.example/",  // full-width letter that IDNA would map
      "https://xn--bcher-kva.example%FF/",
  };
  for (auto input : cases) {
    SCOPED_TRACE(std::string(input));
    EXPECT_FALSE(parse_url(input));
  }
}

TEST(Url, KnowsOpaquePathsAndRelativeReferences) {
  // Without a slash after the colon, the rest up to "?" is one opaque path and there is no
  // authority.
  auto opaque = parse_url("tovrel:play?c=x");
  ASSERT_TRUE(opaque);
  EXPECT_FALSE(opaque->host());
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_EQ(opaque->path(), "play");
  EXPECT_EQ(opaque->query(), "c=x");

  // The base carries both a query and a fragment so that the rows below show which of them a
  // reference inherits.
  auto base = parse_url("https://cdn.example/norva/client/b1/0123456789abcdef/pkg.zip?x#y");
  ASSERT_TRUE(base);
  // For "../../b2/" the base's last segment goes first, then each ".." removes one more, leaving
  // "/norva/client/" before "b2/". An encoded "%2e%2E" counts as "..", and at the root it removes
  // nothing. "?q" keeps the path, "#f" keeps path and query, and the base's fragment is never
  // inherited. An input with a different scheme ignores the base.
  struct Case {
    std::string_view input, href;
  } cases[] = {
      {"other.zip", "https://cdn.example/norva/client/b1/0123456789abcdef/other.zip"},
      {"../../b2/", "https://cdn.example/norva/client/b2/"},
      {"/%2e%2E/../a/./b", "https://cdn.example/a/b"},
      {"?q", "https://cdn.example/norva/client/b1/0123456789abcdef/pkg.zip?q"},
      {"#f", "https://cdn.example/norva/client/b1/0123456789abcdef/pkg.zip?x#f"},
      {"//mirror.example/a\\b", "https://mirror.example/a/b"},
      {"tovrel://play", "tovrel://play"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    auto url = parse_url(c.input, &*base);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), c.href);
  }
}

TEST(Url, SetQueryEncodesAndKeepsTheFragment) {
  auto url = parse_url("https://dns.example/resolve#top");
  ASSERT_TRUE(url);
  // The text is passed without its "?". The "=" and "&" written by the form serialiser go through
  // unescaped, so the pairs stay readable as pairs.
  url->set_query(serialize_form_urlencoded({{"name", "api.example"}, {"type", "28"}}));
  EXPECT_EQ(url->href(), "https://dns.example/resolve?name=api.example&type=28#top");
  url->set_query("a b#'\"<>\xFF");
  // An unescaped "#" would start the fragment when the href is parsed again. The stray byte 0xFF
  // is first replaced by U+FFFD, whose three UTF-8 bytes are then escaped as %EF%BF%BD.
  EXPECT_EQ(url->query(), "a%20b%23%27%22%3C%3E%EF%BF%BD");
  // Empty text keeps a bare "?", while the absent value further down removes the query altogether.
  url->set_query("");
  EXPECT_EQ(url->href(), "https://dns.example/resolve?#top");
  url->set_query(std::nullopt);
  EXPECT_EQ(url->href(), "https://dns.example/resolve#top");
  auto opaque = parse_url("tovrel:x");
  opaque->set_query("'");
  EXPECT_EQ(opaque->href(), "tovrel:x?'");  // the apostrophe is escaped for special schemes only
}

TEST(Url, ReplacesInvalidUtf8) {
  // Repair must not swallow delimiters: \xC3 announces a second byte, but the "?" after it still
  // starts the query. In the query \xED cannot be followed by \xA0, so three bytes give three
  // replacements; in the fragment three bytes that begin a valid sequence give just one.
  auto url = parse_url("https://h.example/\xFF\xC3?\xED\xA0\x80#\xF0\x9F\x98");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->path(), "/%EF%BF%BD%EF%BF%BD");
  EXPECT_EQ(url->query(), "%EF%BF%BD%EF%BF%BD%EF%BF%BD");
  EXPECT_EQ(url->fragment(), "%EF%BF%BD");
}

TEST(Url, Utf8RepairReplacesMaximalSubparts) {
  // Bytes that form the start of a valid sequence collapse into one replacement, and a byte that
  // cannot continue it is examined anew. Hence "\xE2\x82" before "A" gives one replacement and
  // keeps the "A", while in "\xE0\x80\x80" the second byte is already out of range and each byte
  // is replaced.
  struct Case {
    std::string_view input, output;
  } cases[] = {
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\x80", "\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // beyond U+10FFFF
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                                          // truncated: one replacement
      {"\xE2\x82"
       "A",
       "\xEF\xBF\xBD"
       "A"},
      {"\xF5\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_valid_utf8(c.input), c.output);
  // "%41" and "%4a" decode to "A" and "J". "%4G" stays because G is no hexadecimal digit, and so
  // do the last percent signs, none of which has two such digits after it.
  EXPECT_EQ(percent_decode("%41%4a%4G%%2%"), "AJ%4G%%2%");
}

// Hostile inputs must stay linear: each of these would take minutes if a
// step of the parser were quadratic.
TEST(Url, HostileInputsStayLinear) {
  const size_t n = 200000;
  std::string many_at = "https://";
  // Every further "@" turns the text before it into credentials, so a parser that started over at
  // each one would do quadratic work.
  for (size_t i = 0; i < n; ++i) many_at += "a@";
  many_at += "h/";
  std::string dot_dots = "https://h/";
  // The first ".." finds nothing to remove; from then on each ".." removes the "a" added just
  // before it, so the path never grows beyond one named segment.
  for (size_t i = 0; i < n; ++i) dot_dots += "../a/";
  const std::string inputs[] = {
      many_at,
      dot_dots,
      "https://h/" + std::string(n, '/'),
      "https://h:" + std::string(n, '0') + "443/",
      "https://" + std::string(n, '[') + "/",
      "https://" + std::string(n, '1') + "/",
      "https://0x" + std::string(n, 'f') + "/",
      "https://" + std::string(n, '.') + "1/",
      "https://[" + std::string(n, ':') + "]/",
      "tovrel:" + std::string(n, ' ') + "?",
      std::string(n, '\t') + "https://h/" + std::string(n, ' '),
      "https://h/?" + std::string(n, '\xFF'),
  };
  for (const auto& input : inputs) {
    auto url = parse_url(input);
    // Refusal is as acceptable as success for these inputs; a slow step shows as a long run rather
    // than as a failed expectation.
    if (url) {
      EXPECT_FALSE(url->href().empty());
    }
  }
  // Leading zeros leave the port's value at 0 however many there are, so the result is 443, the
  // https default, and not an overflow.
  EXPECT_EQ(parse_url("https://h:" + std::string(n, '0') + "443/")->port(), std::nullopt);
  EXPECT_EQ(parse_url(dot_dots)->path(), "/a/");
}

}  // namespace
}  // namespace norva::base
