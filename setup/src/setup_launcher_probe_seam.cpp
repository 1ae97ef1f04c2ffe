/*
 * Lets tests steer setup through environment variables: a script of signature verdicts keyed by
 * file digest, a self-check run time and a registry key suffix. An unset variable yields no value,
 * or an empty suffix.
 */
#include "setup/src/setup_launcher_probe_seam.h"

#ifdef NORVA_TESTING

#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/files/file_io.h"
#include "platform/environment.h"
#include "platform/path.h"

namespace norva::setup::testing_seam {

namespace {

std::optional<std::vector<uint8_t>> from_hex(const std::string& text) {
  // An even length keeps each two-character step inside the text.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(text.c_str() + i, "%2x", &value) != 1) return std::nullopt;
    out.push_back(static_cast<uint8_t>(value));
  }
  return out;
}

// Hashes from the start whatever the current position, then rewinds, because the system check may
// read through this same handle when the script has no entry.
std::optional<std::string> digest_of(platform::File& file) {
  if (!file.seek(0)) return std::nullopt;
  base::Sha256 hasher;
  std::array<std::byte, 65536> buffer{};
  for (;;) {
    auto got = file.read(buffer);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    hasher.update(std::span(reinterpret_cast<const uint8_t*>(buffer.data()), *got));
  }
  if (!file.seek(0)) return std::nullopt;
  auto digest = hasher.finish();
  return base::to_hex(digest);
}

}  // namespace

std::optional<platform::AuthenticodeResult> scripted_authenticode(platform::File& file) {
  auto script_path = platform::get_environment_variable(kAuthenticodeScriptVariable);
  if (!script_path || script_path->empty()) return std::nullopt;
  auto script = base::read_file_capped(platform::path_from_utf8(*script_path), 1 << 20);
  if (!script) return std::nullopt;
  auto digest = digest_of(file);
  if (!digest) return std::nullopt;
  // A line holds a digest, a verdict and one or two hex fields. For a matching digest, "hresult
  // 800B0100" yields a refusal with code 0x800B0100, while "signer" needs both a subject and a
  // key. A signer line whose hex does not decode is passed over and the search goes on.
  std::istringstream lines(*script);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string hash, verdict, first, second;
    fields >> hash >> verdict >> first >> second;
    if (hash != *digest) continue;
    if (verdict == "hresult") {
      return platform::AuthenticodeResult{
          std::nullopt,
          {platform::AuthenticodeFailure::refused, static_cast<uint32_t>(std::stoul(first, nullptr, 16))}};
    }
    auto subject = from_hex(first);
    auto key = from_hex(second);
    if (verdict == "signer" && subject && key)
      return platform::AuthenticodeResult{platform::AuthenticodeSigner{*subject, *key}, {}};
  }
  return std::nullopt;
}

std::optional<std::chrono::milliseconds> selfcheck_run_time() {
  auto text = platform::get_environment_variable(kSelfcheckTimeVariable);
  // Nine digits give at most 999999999, so the sum below cannot overflow.
  if (!text || text->empty() || text->size() > 9) return std::nullopt;
  long long ms = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    ms = ms * 10 + (c - '0');
  }
  // Zero counts as not set, so no run is given a time of nothing.
  if (ms == 0) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

// One character other than an ASCII letter or digit, such as a backslash, discards the whole
// suffix instead of being dropped from it.
std::string sandbox_key_suffix() {
  auto text = platform::get_environment_variable(kSandboxKeyVariable).value_or("");
  if (text.size() > 64) return {};
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return {};
  return text;
}

}  // namespace norva::setup::testing_seam

#endif  // NORVA_TESTING
