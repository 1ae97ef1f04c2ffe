// The stage log of a boot attempt, "boot-attempts/last-<mode>.jsonl": one record per line, the
// launcher's first line and then the client's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "base/json/record.h"

namespace norva::launcher {

inline constexpr uint64_t kMaxStageLogBytes = 65536;

struct ClientBootApplicationConfiguration {
  bool automaticAntialiasing = false;
  uint32_t effectiveAaSamples = 0;
  std::string adapterSelector;
  bool softwareRenderer = false;
  bool operator==(const ClientBootApplicationConfiguration&) const = default;
};
NORVA_RECORD(ClientBootApplicationConfiguration, automaticAntialiasing, effectiveAaSamples, adapterSelector,
             softwareRenderer);

struct ClientBootStageRecord {
  uint32_t schemaVersion = 0;
  std::string buildId;
  uint32_t processId = 0;
  std::string stage;
  std::optional<std::string> diagnosticCode;
  std::optional<std::string> reason;
  std::optional<ClientBootApplicationConfiguration> application;
  std::optional<json::Value> bootGate;
};
NORVA_RECORD(ClientBootStageRecord, schemaVersion, buildId, processId, stage, diagnosticCode, reason, application,
             bootGate);
NORVA_RECORD_DEFAULTED(ClientBootStageRecord, diagnosticCode, reason, application, bootGate);
// The launcher's own "mode" key and whatever newer clients add.
NORVA_RECORD_SKIP_UNKNOWN(ClientBootStageRecord);

// One line; nothing when the line is refused.
std::optional<ClientBootStageRecord> read_boot_stage_record(std::string_view line);

// The records of this build and process in file order. Any problem with the file gives none.
std::vector<ClientBootStageRecord> read_boot_stage_log(const std::filesystem::path& stage_log_path,
                                                       std::string_view build_id, uint32_t process_id);

// The same records, or nothing when the log could not be read as a whole (not opened, over the
// size cap, not UTF-8): then its missing records say nothing about what the client did.
std::optional<std::vector<ClientBootStageRecord>> read_whole_boot_stage_log(const std::filesystem::path& stage_log_path,
                                                                            std::string_view build_id,
                                                                            uint32_t process_id);

// The last "application_configuration" record of schema 3 of this build and process.
std::optional<ClientBootStageRecord> find_application_configuration_record(
    std::span<const ClientBootStageRecord> records, std::string_view build_id, uint32_t process_id);

}  // namespace norva::launcher
