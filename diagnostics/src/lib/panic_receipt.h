// The panic receipt "panic.json" that the client leaves in its diagnostics
// directory when it dies of an internal panic (exit code 101).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/json.h"
#include "base/json/record.h"

namespace norva::diagnostics {

inline constexpr std::string_view kPanicReceiptName = "panic.json";
inline constexpr uint32_t kPanicExitCode = 101;

// The area codes of a panic site, in their numbered order.
enum class PanicArea { n, r, c, d, s, u };

struct Site {
  PanicArea area = PanicArea::n;
  uint64_t file = 0;
  uint32_t line = 0;
  uint32_t column = 0;
};
NORVA_RECORD(Site, area, file, line, column);

struct PanicReceipt {
  uint8_t schemaVersion = 0;
  std::string buildId;
  std::string token;
  uint32_t processId = 0;
  Site site;
};
NORVA_RECORD(PanicReceipt, schemaVersion, buildId, token, processId, site);

base::Result<PanicReceipt> read_panic_receipt(std::string_view bytes);

// "panic-observed-v1-<area>-<file as 16 hex digits>-<line>-<column>".
std::string format_panic_signature(const Site& site);

// The panic signature when the client ended with code 101 and the receipt in
// `directory` belongs to this build, boot token and process. The receipt is
// deleted in every case, so it can never be blamed on a later run.
std::optional<std::string> take_panic_receipt(const std::filesystem::path& directory,
                                              std::string_view expected_build_id, std::string_view expected_token,
                                              uint32_t expected_process_id, std::optional<uint32_t> exit_code);

// Deletes a leftover receipt; a missing file or a failed deletion is ignored.
void remove_panic_receipt(const std::filesystem::path& directory);

}  // namespace norva::diagnostics

namespace norva::json {

template <>
struct JsonTraits<diagnostics::PanicArea> {
  static Result<diagnostics::PanicArea> read(const Value& value);
  static void write(std::string& out, diagnostics::PanicArea area);
};

}  // namespace norva::json
