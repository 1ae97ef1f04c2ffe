/*
 * Reads the log that a client appends to while it boots and keeps the records belonging to one
 * build and process. Problems with the file as a whole yield nothing, while a bad line is skipped
 * on its own, so a half-written last line does not hide the earlier ones. The lookup then searches
 * records already read, from the newest back.
 */
#include "launcher/src/boot/boot_stage_log.h"

#include "base/files/file_io.h"
#include "platform/file.h"

namespace norva::launcher {

std::optional<ClientBootStageRecord> read_boot_stage_record(std::string_view line) {
  auto record = json::read_record<ClientBootStageRecord>(line);
  if (!record) return std::nullopt;
  return std::move(*record);
}

std::vector<ClientBootStageRecord> read_boot_stage_log(const std::filesystem::path& stage_log_path,
                                                       std::string_view build_id, uint32_t process_id) {
  // Folds an unreadable log into an empty list; a caller that must tell the two apart needs
  // read_whole_boot_stage_log.
  return read_whole_boot_stage_log(stage_log_path, build_id, process_id).value_or(std::vector<ClientBootStageRecord>{});
}

std::optional<std::vector<ClientBootStageRecord>> read_whole_boot_stage_log(const std::filesystem::path& stage_log_path,
                                                                            std::string_view build_id,
                                                                            uint32_t process_id) {
  // The client may still be appending: full sharing, one capped read of the whole file.
  auto file = platform::File::open(stage_log_path, {.follow_links = true});
  if (!file) return std::nullopt;
  auto size = file->size();
  if (!size || *size > kMaxStageLogBytes) return std::nullopt;
  // The file can grow after its size was checked, so the read carries the cap as well.
  auto bytes = base::read_capped(*file, kMaxStageLogBytes);
  if (!bytes || !json::is_utf8(*bytes)) return std::nullopt;

  std::vector<ClientBootStageRecord> out;
  std::string_view rest = *bytes;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // Without a line feed the remainder is the last line, and emptying rest ends the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    auto record = read_boot_stage_record(line);
    // The zero check matters when process_id is itself 0: such records would otherwise match.
    if (!record || record->schemaVersion < 1 || record->schemaVersion > 3 || record->buildId != build_id ||
        record->processId == 0 || record->processId != process_id)
      continue;
    out.push_back(std::move(*record));
  }
  return out;
}

std::optional<ClientBootStageRecord> find_application_configuration_record(
    std::span<const ClientBootStageRecord> records, std::string_view build_id, uint32_t process_id) {
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->stage == "application_configuration" && it->schemaVersion == 3 && it->buildId == build_id &&
        it->processId == process_id)
      return *it;
  }
  return std::nullopt;
}

}  // namespace norva::launcher
