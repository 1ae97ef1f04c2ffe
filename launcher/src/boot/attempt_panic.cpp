/*
 * Turns the panic receipt belonging to one boot attempt into a signature, or into nothing. The
 * attempt's own data is checked first, then the file is read under a size cap, and its build id,
 * token and process id must all match the attempt. Whatever the outcome of these checks, removal
 * of the file is then attempted, so a receipt is meant to be used once.
 */
#include "launcher/src/boot/attempt_panic.h"

#include <algorithm>

#include "base/file_io.h"
#include "diagnostics/src/lib/panic_receipt.h"
#include "launcher/src/boot/boot_receipts.h"
#include "platform/fs.h"

namespace norva::launcher {
namespace {

constexpr uint64_t kMaxPanicReceiptBytes = 512;

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Only exit code 101 passes; an absent code compares unequal to it and fails. The token must have
// 16 to 128 characters and the build id 1 to 96.
bool plausible(std::string_view build_id, std::string_view token, uint32_t process_id,
               std::optional<uint32_t> exit_code) {
  const bool build_ok = !build_id.empty() && build_id.size() <= 96 && std::ranges::all_of(build_id, [](char c) {
    return is_alnum(c) || c == '+' || c == '-' || c == '.' || c == '_';
  });
  const bool token_ok = token.size() >= 16 && token.size() <= 128 &&
                        std::ranges::all_of(token, [](char c) { return is_alnum(c) || c == '_' || c == '-'; });
  return exit_code == 101u && process_id != 0 && build_ok && token_ok;
}

}  // namespace

std::optional<std::string> take_attempt_panic_receipt(const std::filesystem::path& receipt_path,
                                                      std::string_view build_id, std::string_view token,
                                                      uint32_t process_id, std::optional<uint32_t> exit_code) {
  const std::filesystem::path path = panic_receipt_path(receipt_path);
  std::optional<std::string> signature;
  // When this fails the file is not even read, but the removal below still runs.
  if (plausible(build_id, token, process_id, exit_code)) {
    auto bytes = base::read_file_capped(path, kMaxPanicReceiptBytes);
    if (bytes && bytes->size() <= kMaxPanicReceiptBytes) {
      auto receipt = diagnostics::read_panic_receipt(*bytes);
      if (receipt && receipt->schemaVersion == 1 && receipt->buildId == build_id && receipt->token == token &&
          receipt->processId == process_id)
        signature = diagnostics::format_panic_signature(receipt->site);
    }
  }
  (void)platform::remove_file(path);
  return signature;
}

}  // namespace norva::launcher
