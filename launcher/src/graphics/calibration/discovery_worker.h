// One discovery run: the client as a worker listing the adapters one backend can use, and the
// outcome every such run ends in.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time/clock.h"
#include "launcher/src/graphics/model/adapter_candidate.h"
#include "launcher/src/graphics/model/discovery_record.h"
#include "launcher/src/graphics/model/graphics_backend.h"
#include "launcher/src/graphics/records/discovery_report.h"
#include "launcher/src/state/launcher_state.h"
#include "shared/src/progress_window.h"

namespace norva::launcher {

inline constexpr std::string_view kDiscoveryStartFailed = "nao foi possivel enumerar adaptadores para ";

struct GraphicsDiscoveryOutcome {
  std::string backend;
  std::string outcome;
  std::optional<std::string> detail;
  uint32_t reportedAdapters = 0;
  uint32_t hardwareAdapters = 0;
  std::vector<GraphicsAdapterCandidate> adapters;
  // Not part of the outcome's record: the worker outlived its kill and was let go.
  bool abandoned = false;
};

// Controls become blanks, cut to 512 bytes on a character boundary, trimmed; empty is none.
GraphicsDiscoveryOutcome make_discovery_outcome(GraphicsBackend backend, std::string_view outcome,
                                                std::optional<std::string_view> detail, uint64_t reported,
                                                std::vector<GraphicsAdapterCandidate> adapters);

// For a report accepted by discovery_report_is_acceptable: the hardware adapters that are not "cpu",
// an adapter listed again under the same selector counted and kept once, as first listed.
GraphicsDiscoveryOutcome filter_discovered_adapters(const GraphicsAdapterDiscoveryReport& report,
                                                    GraphicsBackend backend);

bool is_valid_discovery_outcome(GraphicsBackend backend, const GraphicsDiscoveryOutcome& outcome);

base::Result<GraphicsDiscoveryOutcome> run_discovery_worker(const std::filesystem::path& application_root,
                                                            const std::filesystem::path& data_folder,
                                                            const InstalledBuild& build, GraphicsBackend backend,
                                                            const shared::ProgressWindowState& progress,
                                                            base::MonotonicTime hard_deadline,
                                                            std::chrono::milliseconds run_duration);

}  // namespace norva::launcher
