// The adapter list a discovery worker writes, "<backend>-adapters.json" in the
// calibration reports folder, and the checks a run accepts it by.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json/record.h"
#include "launcher/src/graphics/model/adapter_candidate.h"
#include "launcher/src/graphics/model/graphics_backend.h"

namespace norva::launcher {

inline constexpr uint64_t kMaxDiscoveryReportBytes = 65'536;
inline constexpr size_t kMaxDiscoveredAdapters = 16;

struct GraphicsAdapterDiscoveryReport {
  uint32_t schemaVersion = 0;
  uint32_t calibrationVersion = 0;
  std::string backend;
  bool success = false;
  std::optional<std::string> failureDetail;
  std::vector<GraphicsAdapterCandidate> adapters;
  friend bool operator==(const GraphicsAdapterDiscoveryReport&, const GraphicsAdapterDiscoveryReport&) = default;
};
NORVA_RECORD(GraphicsAdapterDiscoveryReport, schemaVersion, calibrationVersion, backend, success, failureDetail,
             adapters);

// "<backend>-adapters.json" in the folder "graphics-calibration" of the data folder.
std::filesystem::path discovery_report_path(const std::filesystem::path& data_folder, GraphicsBackend backend);

// Parsed only; none for any failure.
std::optional<GraphicsAdapterDiscoveryReport> read_discovery_report_file(const std::filesystem::path& path);

bool discovery_report_is_acceptable(const GraphicsAdapterDiscoveryReport& report, GraphicsBackend backend);

}  // namespace norva::launcher
