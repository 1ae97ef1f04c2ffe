/*
 * Turns a launcher's build identity into three numbers that can be compared. The fixed prefix is
 * checked first, then the origin after the first dash, then the version before it, so an identity
 * with several faults reports the earliest in that order.
 */
#include "setup/src/setup_launcher_probe.h"

namespace norva::setup {

namespace {

constexpr std::string_view kIdentityPrefix = "windows-x86_64-ambervoltic-beta-launcher-";
constexpr size_t kOriginLength = 12;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// One version component: digits, no leading zero, at most u64 max.
SetupResult<uint64_t> parse_component(std::string_view text) {
  // A lone 0 is valid but 01 is not. Empty text comes from inputs such as 1..3.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return setup_fail("versao do launcher invalida");
  uint64_t value = 0;
  // Overflow is only noted, so that a later non-digit is still reported as invalid.
  bool overflow = false;
  for (char c : text) {
    if (!is_ascii_digit(c)) return setup_fail("versao do launcher invalida");
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, as the product could wrap. With value 1844674407370955161, a
    // final 5 gives the limit 1844674407370955161 and fits, while a final 6 gives
    // 1844674407370955160 and overflows.
    if (value > (UINT64_MAX - digit) / 10) overflow = true;
    if (!overflow) value = value * 10 + digit;
  }
  if (overflow) return setup_fail("versao do launcher fora do limite");
  return value;
}

}  // namespace

SetupResult<LauncherVersion> parse_launcher_build(std::string_view identity) {
  if (!identity.starts_with(kIdentityPrefix))
    return setup_fail("identidade do launcher pertence a outro produto ou alvo");
  const std::string_view rest = identity.substr(kIdentityPrefix.size());
  const size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return setup_fail("identidade do launcher sem origem");
  const std::string_view origin = rest.substr(dash + 1);
  if (origin.size() != kOriginLength) return setup_fail("origem do launcher invalida");
  for (char c : origin)
    if (!is_ascii_digit(c) && !(c >= 'a' && c <= 'f')) return setup_fail("origem do launcher invalida");

  std::string_view version = rest.substr(0, dash);
  uint64_t parts[3] = {};
  for (int index = 0; index < 3; ++index) {
    const size_t dot = version.find('.');
    // Without a dot this takes all the remaining text.
    auto value = parse_component(version.substr(0, dot));
    if (!value) return std::unexpected(std::move(value.error()));
    parts[index] = *value;
    if (dot == std::string_view::npos) {
      if (index < 2) return setup_fail("versao do launcher incompleta");
      version = {};
      break;
    }
    if (index == 2) return setup_fail("versao do launcher invalida");  // a fourth component
    version = version.substr(dot + 1);
  }
  return LauncherVersion{parts[0], parts[1], parts[2]};
}

}  // namespace norva::setup
