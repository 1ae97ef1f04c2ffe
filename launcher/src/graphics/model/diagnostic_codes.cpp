/*
 * Keeps the fixed set of graphics diagnostic codes and derives codes from startup stages and
 * calibration results. Text from outside is matched against the known codes before it is stored or
 * returned, while codes chosen here come straight from literals. Both functions that build a list
 * respect the same size limit but treat a full list differently.
 */
#include "launcher/src/graphics/model/diagnostic_codes.h"

#include <algorithm>
#include <array>

#include "launcher/src/graphics/model/graphics_feature.h"
#include "launcher/src/graphics/model/report_judgements.h"

namespace norva::launcher {

namespace {

constexpr std::array<std::string_view, 29> kKnownCodes = {
    "NRV-GFX-001", "NRV-GFX-002", "NRV-GFX-003", "NRV-GFX-004", "NRV-GFX-005", "NRV-GFX-006",
    "NRV-GFX-007", "NRV-GFX-008", "NRV-GFX-009", "NRV-GFX-010", "NRV-GFX-011", "NRV-GFX-012",
    "NRV-GFX-013", "NRV-GFX-101", "NRV-GFX-102", "NRV-GFX-103", "NRV-GFX-104", "NRV-GFX-105",
    "NRV-GFX-201", "NRV-GFX-202", "NRV-GFX-203", "NRV-GFX-204", "NRV-GFX-205", "NRV-GFX-206",
    "NRV-GFX-207", "NRV-GFX-208", "NRV-GFX-209", "NRV-GFX-210", "NRV-GFX-211"};

struct StageCode {
  std::string_view stage;
  std::string_view code;
};

// Several stages may share a code, but a stage should have one row, since the first match wins.
constexpr std::array<StageCode, 12> kStageCodes = {{
    {"window_creation_pending", "NRV-GFX-001"},
    {"baseline_pending", "NRV-GFX-002"},
    {"baseline_confirmed", "NRV-GFX-002"},
    {"application_frame_pending", "NRV-GFX-002"},
    {"stable_profile_pending", "NRV-GFX-003"},
    {"stable_profile_created", "NRV-GFX-003"},
    {"stable_quality_configured", "NRV-GFX-003"},
    {"software_renderer_pending", "NRV-GFX-004"},
    {"hardware_adapter_unavailable", "NRV-GFX-005"},
    {"software_renderer_unplayable", "NRV-GFX-008"},
    {"hardware_renderer_unplayable", "NRV-GFX-009"},
    {"hardware_renderer_degraded", "NRV-GFX-012"},
}};

// Indexed by feature code; no stage maps to NRV-GFX-104.
constexpr std::array<std::string_view, kFeatureCount> kFeatureCodes = {"NRV-GFX-101", "NRV-GFX-102", "NRV-GFX-103",
                                                                       "NRV-GFX-105"};

}  // namespace

// The result views the table's own literal and not `text`, so it stays valid after the caller's
// string is gone.
std::optional<std::string_view> intern_diagnostic_code(std::string_view text) {
  auto it = std::ranges::find(kKnownCodes, text);
  if (it == kKnownCodes.end()) return std::nullopt;
  return *it;
}

// Unknown codes and repeats leave the list as it is; a repeat does not move to the end. When the
// list is full the oldest code makes room for the new one.
void add_diagnostic_code(std::vector<std::string>& codes, std::string_view text) {
  auto code = intern_diagnostic_code(text);
  if (!code || std::ranges::find(codes, *code) != codes.end()) return;
  if (codes.size() >= kMaxDiagnosticCodes) codes.erase(codes.begin());
  codes.emplace_back(*code);
}

// A recorded code wins over the stage, but only if it is known. With an unknown code,
// `baseline_pending` still gives NRV-GFX-002.
std::optional<std::string_view> diagnostic_code_for_stage(std::string_view stage,
                                                          const std::optional<std::string>& diagnostic_code) {
  if (diagnostic_code) {
    if (auto code = intern_diagnostic_code(*diagnostic_code)) return code;
  }
  for (const StageCode& row : kStageCodes) {
    if (row.stage == stage) return row.code;
  }
  // The feature's number is the index, so the order of kFeatureCodes must follow the enum. If
  // kFeatureCount grows without a new code there, the array still compiles, with an empty entry.
  if (auto feature = pending_feature_of_stage(stage)) return kFeatureCodes[static_cast<size_t>(*feature)];
  return std::nullopt;
}

std::vector<std::string> calibration_diagnostic_codes(const GraphicsCalibrationReport* selected,
                                                      CalibrationCodeFlags flags) {
  std::vector<std::string> codes;
  // A full list drops the new code here, so the order of the checks below is their priority. No
  // search for repeats is needed, as each code is added in one place.
  auto add = [&](std::string_view code) {
    if (codes.size() < kMaxDiagnosticCodes) codes.emplace_back(code);
  };
  if (selected) {
    const auto& scenes = selected->scenes;
    // One scene with fewer than two clean blocks is enough; a report without scenes adds nothing
    // here.
    if (std::ranges::any_of(scenes, [](const auto& s) { return s.cleanBlocks < 2; })) add("NRV-GFX-201");
    if (selected->contaminatedBlocks != 0 ||
        std::ranges::any_of(scenes, [](const auto& s) { return s.contaminatedBlocks != 0; }))
      add("NRV-GFX-202");
    if (!(gameplay_confidence(*selected) >= kHighConfidence)) add("NRV-GFX-203");  // NaN adds it
    if (!report_meets_frame_limits(*selected)) add("NRV-GFX-204");
  } else if (!flags.retained) {
    // No report and no retained result gives this code. With `retained` set, NRV-GFX-207 below
    // takes its place.
    add("NRV-GFX-209");
  }
  if (flags.context_changed) add("NRV-GFX-205");
  if (flags.interrupted) add("NRV-GFX-206");
  if (flags.retained) add("NRV-GFX-207");
  if (flags.software) add("NRV-GFX-004");
  return codes;
}

}  // namespace norva::launcher
