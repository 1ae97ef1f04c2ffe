// The calibration journal, "graphics-calibration.json": the progress of one
// build's calibration, kept so that a calibration cut short can resume.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/record.h"
#include "launcher/src/graphics/model/calibration_attempt.h"
#include "launcher/src/graphics/model/discovery_record.h"

namespace norva::launcher {

inline constexpr uint64_t kMaxCalibrationJournalBytes = 262'144;
inline constexpr uint64_t kJournalResumeWindowMs = 3'600'000;
inline constexpr size_t kMaxJournalAttempts = 322;
inline constexpr size_t kMaxJournalAaAttempts = 4;

struct GraphicsCalibrationJournal {
  uint32_t schemaVersion = 0;
  uint32_t calibrationVersion = 0;
  std::string buildId;
  uint64_t createdAtUnixMs = 0;
  std::optional<std::string> pendingBackend;
  std::optional<std::string> pendingAdapterSelector;
  std::optional<std::string> pendingAdapterKind;
  std::vector<GraphicsAdapterDiscoveryRecord> discoveries;
  std::vector<GraphicsCalibrationAttemptRecord> attempts;
  std::optional<uint32_t> pendingAaSampleCount;
  std::vector<GraphicsCalibrationAttemptRecord> aaAttempts;
  friend bool operator==(const GraphicsCalibrationJournal&, const GraphicsCalibrationJournal&) = default;
};
NORVA_RECORD(GraphicsCalibrationJournal, schemaVersion, calibrationVersion, buildId, createdAtUnixMs, pendingBackend,
             pendingAdapterSelector, pendingAdapterKind, discoveries, attempts, pendingAaSampleCount, aaAttempts);
NORVA_RECORD_DEFAULTED(GraphicsCalibrationJournal, createdAtUnixMs, discoveries, pendingAaSampleCount, aaAttempts);
NORVA_RECORD_OMIT_EMPTY(GraphicsCalibrationJournal, pendingBackend, pendingAdapterSelector, pendingAdapterKind,
                        pendingAaSampleCount);

// The journal without any attempt report it may carry.
std::optional<GraphicsCalibrationJournal> parse_calibration_journal(std::string_view text);
std::optional<GraphicsCalibrationJournal> read_calibration_journal_file(const std::filesystem::path& path);
base::Result<void> write_calibration_journal(const std::filesystem::path& path,
                                             const GraphicsCalibrationJournal& journal);
// Deletes the journal with its siblings unless `keep`; every failure ignored.
void discard_calibration_journal(const std::filesystem::path& data_folder, bool keep);

// A stored journal may be resumed for this build at this time.
bool journal_is_resumable(const GraphicsCalibrationJournal& journal, std::string_view build_id, uint64_t now_unix_ms);
// A fresh journal of the build, started now.
GraphicsCalibrationJournal new_calibration_journal(std::string_view build_id, uint64_t now_unix_ms);
// The journal a calibration starts from: the stored one made ready to resume
// (reports and dropped outcomes removed, the pending run turned "interrupted")
// when it is resumable, else a fresh one.
GraphicsCalibrationJournal resume_calibration_journal(std::optional<GraphicsCalibrationJournal> stored,
                                                      std::string_view build_id, uint64_t now_unix_ms);

}  // namespace norva::launcher
