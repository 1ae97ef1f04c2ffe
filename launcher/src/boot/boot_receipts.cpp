#include "launcher/src/boot/boot_receipts.h"

#include "base/files/file_io.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace norva::launcher {

namespace fs = std::filesystem;

fs::path boot_receipt_path(const fs::path& launcher_root, std::string_view token) {
  return launcher_root / "receipts" / platform::path_from_utf8(std::string(token) + ".json");
}

std::optional<std::string> read_receipt_bytes(const fs::path& receipt_path) {
  // The client may be writing it: full sharing, one capped read.
  auto file = platform::File::open(receipt_path, {.follow_links = true});
  if (!file) return std::nullopt;
  auto size = file->size();
  if (!size || *size > kMaxBootReceiptBytes) return std::nullopt;
  auto bytes = base::read_capped(*file, kMaxBootReceiptBytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

base::Result<BootReceipt> read_boot_receipt(std::string_view content) {
  return json::read_record<BootReceipt>(content);
}

std::optional<ClientBootStopReceipt> read_boot_stop_receipt(const fs::path& receipt_path) {
  auto bytes = read_receipt_bytes(receipt_path);
  if (!bytes) return std::nullopt;
  auto receipt = json::read_record<ClientBootStopReceipt>(*bytes);
  if (!receipt) return std::nullopt;
  return std::move(*receipt);
}

base::Result<void> write_boot_stop_receipt(const fs::path& launcher_root, std::string_view token,
                                           std::string_view build_id, uint32_t process_id,
                                           std::string_view outcome) {
  if ((outcome != "cancelled" && outcome != "incomplete" && outcome != "not-started") || process_id == 0)
    return base::fail(std::string(kInvalidStopReceipt));
  const fs::path receipt = boot_receipt_path(launcher_root, token);
  fs::path tmp = receipt;
  tmp.replace_extension("tmp");
  fs::path bak = receipt;
  bak.replace_extension("bak");
  if (auto made = base::make_own_folder_with_parents(receipt.parent_path()); !made) return made;

  std::string text;
  json::write_record(text, ClientBootStopReceipt{2, std::string(token), std::string(build_id), process_id,
                                                 std::string(outcome)});
  // The client writes in this folder too: every name here is put in place by a move of a new file,
  // so a link or a second name of a file elsewhere is replaced, never written through.
  // The earlier record goes to the backup first, as a copy of the receipt's own file only.
  auto earlier = platform::symlink_status(receipt);
  if (earlier && earlier->is_regular_file()) {
    if (auto bytes = read_receipt_bytes(receipt)) (void)base::replace_file_through(bak, tmp, *bytes);
  }
  // One move replaces the old record, so a crash never leaves the token without one.
  return base::replace_file_and_backup(receipt, tmp, bak, text);
}

}  // namespace norva::launcher
