// The last hardware profile that a confirmed boot proved with high
// confidence, as the calibration history remembers it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/record.h"

namespace norva::launcher {

inline constexpr uint64_t kHistoryEntryMaxAgeMs = 2'592'000'000;  // 30 days

struct GraphicsCalibrationHistoryEntry {
  std::string backend;
  std::string adapterSelector;
  std::string adapterKind;
  std::string adapterFingerprint;
  uint32_t antialiasingSamples = 0;
  double confidence = 0;
  std::string confirmedByBuild;
  uint32_t observations = 0;
  uint64_t updatedAtUnixMs = 0;
  friend bool operator==(const GraphicsCalibrationHistoryEntry&, const GraphicsCalibrationHistoryEntry&) = default;
};
NORVA_RECORD(GraphicsCalibrationHistoryEntry, backend, adapterSelector, adapterKind, adapterFingerprint,
             antialiasingSamples, confidence, confirmedByBuild, observations, updatedAtUnixMs);

// The history's `lastConfidentProfile` value: null gives none. Types only.
base::Result<std::optional<GraphicsCalibrationHistoryEntry>> parse_calibration_history_entry(std::string_view text);

// The check every read of the history applies to its entry.
bool is_valid_history_entry(const GraphicsCalibrationHistoryEntry& entry);

// At most 30 days old; an entry from the future counts as new. `now_unix_ms`
// is 0 while the clock stands before 1970, which also counts as recent.
bool history_entry_is_recent(const GraphicsCalibrationHistoryEntry& entry, uint64_t now_unix_ms);

}  // namespace norva::launcher
