// A confirmed automatic setup marker with three measured routes, for the selection tests and the
// benchmarks to vary; free of the test framework, so that the benchmarks can build it too.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "launcher/src/graphics/model/adapter_selector.h"
#include "launcher/src/graphics/model/graphics_records.h"

namespace norva::launcher::test {

inline constexpr std::string_view kBuild = "build-7";
inline constexpr std::string_view kContext = "1111111111111111";

inline GraphicsCandidateAudit candidate(std::string backend, const std::string& selector, std::string decision) {
  return {backend, adapter_key(backend, selector), "discrete", std::string(kContext), "eligible",
          std::move(decision), "not-run", {}};
}

// Routes in calibration order: dx12@gpu-a (selected), dx12@gpu-b, vulkan@gpu-c.
inline GraphicsSetupMarker selection_marker(std::string_view build = kBuild) {
  GraphicsSetupMarker m;
  m.compatibilityKey = Key{1, 11, "0123456789abcdef", "0123456789abcdef", std::string(64, 'e'), 7};
  m.schemaVersion = 2;
  m.calibrationVersion = 11;
  m.selectedBuildId = std::string(build);
  m.selectedBackend = "dx12";
  m.selectedAdapterSelector = "gpu-a";
  m.selectedAdapterKind = "discrete";
  m.selectedAaSamples = 2;
  m.selectionConfidence = 0.9;
  m.selectionState = "measured";
  m.selectionMode = "automatic";
  m.applicationConfirmed = true;
  m.qualifiedProfiles = {{"dx12", "gpu-a", "discrete", 2, 0.9, "aaaaaaaaaaaaaaaa", true, true},
                         {"dx12", "gpu-b", "discrete", 1, 0.8, "bbbbbbbbbbbbbbbb", true, true},
                         {"vulkan", "gpu-c", "discrete", 1, 0.7, "cccccccccccccccc", true, true}};
  m.selectionAudit = GraphicsSelectionAudit{1,
                                            std::string(build),
                                            "none",
                                            std::nullopt,
                                            {candidate("dx12", "gpu-a", "selected"),
                                             candidate("dx12", "gpu-b", "not-selected"),
                                             candidate("vulkan", "gpu-c", "not-selected")}};
  return m;
}

}  // namespace norva::launcher::test
