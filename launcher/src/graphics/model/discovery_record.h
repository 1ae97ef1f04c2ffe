// The outcome of one adapter-discovery run, as the calibration journal keeps it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/record.h"

namespace norva::launcher {

inline constexpr size_t kMaxDiscoveryRecords = 10;
inline constexpr size_t kMaxOutcomeBytes = 32;
inline constexpr size_t kMaxDiscoveryDetailBytes = 512;
inline constexpr uint32_t kMaxReportedAdapters = 16;

struct GraphicsAdapterDiscoveryRecord {
  std::string backend;
  std::string outcome;
  std::optional<std::string> detail;
  uint32_t reportedAdapters = 0;
  uint32_t hardwareAdapters = 0;
  friend bool operator==(const GraphicsAdapterDiscoveryRecord&, const GraphicsAdapterDiscoveryRecord&) = default;
};
NORVA_RECORD(GraphicsAdapterDiscoveryRecord, backend, outcome, detail, reportedAdapters, hardwareAdapters);
NORVA_RECORD_OMIT_EMPTY(GraphicsAdapterDiscoveryRecord, detail);

// The journal's `discoveries` value: a JSON array of records.
base::Result<std::vector<GraphicsAdapterDiscoveryRecord>> parse_discovery_record(std::string_view text);

// At most 10 records, one per known backend, each of a valid form.
bool are_valid_discovery_records(std::span<const GraphicsAdapterDiscoveryRecord> records);

// 1 to 32 bytes of ASCII letters, digits, "_" and "-".
bool is_outcome_word(std::string_view text);

}  // namespace norva::launcher
