/*
 * Turns the receipt of a panicked client into a short signature, and deletes the receipt whatever
 * the outcome. The caller's expectations are checked first, then the file is read under a size
 * limit, parsed, and compared with them field by field. A failure at any step ends in an empty
 * result without saying which step it was. The area letters serve both the JSON form and the
 * signature, so the order of that table has to follow the enum.
 */
#include "diagnostics/src/lib/panic_receipt.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/files/file_io.h"
#include "diagnostics/src/lib/files.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace norva::diagnostics {
namespace {
// Indexed by PanicArea.
constexpr std::array<std::string_view, 6> kAreaLetters = {"n", "r", "c", "d", "s", "u"};
}  // namespace
}  // namespace norva::diagnostics

namespace norva::json {

using diagnostics::kAreaLetters;

// The position in the table is the enum value: "r" is found at index 1 and becomes PanicArea::r. A
// number is refused even when it would be a valid index.
Result<diagnostics::PanicArea> JsonTraits<diagnostics::PanicArea>::read(const Value& value) {
  const std::string* text = value.if_string();
  if (text == nullptr) return std::unexpected(invalid_type(value, "enum PanicArea"));
  auto found = std::ranges::find(kAreaLetters, *text);
  if (found == kAreaLetters.end()) return std::unexpected(unknown_variant(value, *text, kAreaLetters));
  return static_cast<diagnostics::PanicArea>(found - kAreaLetters.begin());
}

void JsonTraits<diagnostics::PanicArea>::write(std::string& out, diagnostics::PanicArea area) {
  write_string(out, kAreaLetters[static_cast<std::size_t>(area)]);
}

}  // namespace norva::json

namespace norva::diagnostics {
namespace {

constexpr std::size_t kMaxReceiptBytes = 512;
constexpr std::size_t kMaxExpectedBuildIdLength = 96;
constexpr std::size_t kMinExpectedTokenLength = 16;
constexpr std::size_t kMaxExpectedTokenLength = 128;

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Judges what the caller expects, not the receipt, before the file is opened. An absent exit code
// compares unequal to 101, so it fails like a wrong one.
bool plausible_expectation(std::string_view build_id, std::string_view token, uint32_t process_id,
                           std::optional<uint32_t> exit_code) {
  bool build_ok =
      !build_id.empty() && build_id.size() <= kMaxExpectedBuildIdLength &&
      std::ranges::all_of(build_id, [](char c) { return is_alnum(c) || c == '+' || c == '-' || c == '.' || c == '_'; });
  bool token_ok = token.size() >= kMinExpectedTokenLength && token.size() <= kMaxExpectedTokenLength &&
                  std::ranges::all_of(token, [](char c) { return is_alnum(c) || c == '_' || c == '-'; });
  return exit_code == kPanicExitCode && process_id != 0 && build_ok && token_ok;
}

// The receipt's bytes, or nothing when it is missing, unreadable or too big.
std::optional<std::string> read_receipt_bytes(const std::filesystem::path& path) {
  auto file = open_file_for_reading(path);
  if (!file) return std::nullopt;
  auto size = file->size();
  if (!size || *size > kMaxReceiptBytes) return std::nullopt;
  // Capped again because the file is opened with write sharing and may grow after its size was
  // taken.
  auto bytes = base::read_capped(*file, kMaxReceiptBytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> matching_signature(const std::filesystem::path& path, std::string_view build_id,
                                              std::string_view token, uint32_t process_id) {
  auto bytes = read_receipt_bytes(path);
  if (!bytes) return std::nullopt;
  auto receipt = read_panic_receipt(*bytes);
  // Parsing accepts other schema versions, so the version is checked here. Build, token and
  // process must all match exactly; one difference discards the receipt.
  if (!receipt || receipt->schemaVersion != 1 || receipt->buildId != build_id || receipt->token != token ||
      receipt->processId != process_id) {
    return std::nullopt;
  }
  return format_panic_signature(receipt->site);
}

}  // namespace

base::Result<PanicReceipt> read_panic_receipt(std::string_view bytes) { return json::read_record<PanicReceipt>(bytes); }

std::string format_panic_signature(const Site& site) {
  // Sixteen digits and the terminating zero. File 31 is padded to 000000000000001f, so that part
  // has the same width in each signature.
  char file[17];
  std::snprintf(file, sizeof file, "%016llx", static_cast<unsigned long long>(site.file));
  std::string signature = "panic-observed-v1-";
  signature += kAreaLetters[static_cast<std::size_t>(site.area)];
  return signature + "-" + file + "-" + std::to_string(site.line) + "-" + std::to_string(site.column);
}

std::optional<std::string> take_panic_receipt(const std::filesystem::path& directory,
                                              std::string_view expected_build_id, std::string_view expected_token,
                                              uint32_t expected_process_id, std::optional<uint32_t> exit_code) {
  std::filesystem::path path = directory / platform::path_from_utf8(kPanicReceiptName);
  std::optional<std::string> signature;
  // An implausible expectation skips the reading but not the removal below. The removal has to
  // come after the match, which still needs the file.
  if (plausible_expectation(expected_build_id, expected_token, expected_process_id, exit_code)) {
    signature = matching_signature(path, expected_build_id, expected_token, expected_process_id);
  }
  (void)platform::remove_file(path);
  return signature;
}

void remove_panic_receipt(const std::filesystem::path& directory) {
  (void)platform::remove_file(directory / platform::path_from_utf8(kPanicReceiptName));
}

}  // namespace norva::diagnostics
