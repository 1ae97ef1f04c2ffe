// The renderer summary, "graphics-renderer-summary.json": the comparison of
// the engines the player can choose, written for the client.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/record.h"

namespace norva::launcher {

inline constexpr uint64_t kMaxRendererSummaryBytes = 32'768;
inline constexpr size_t kMaxSummaryEngines = 10;
inline constexpr size_t kMaxEngineSelectorBytes = 512;
inline constexpr uint64_t kMaxComparablePeers = 9;
inline constexpr size_t kMaxEngineStrengths = 4;

// Kept in memory by code, written as its word.
enum class EngineStrength : uint8_t { shorter_pauses = 0, quicker_response = 1, less_memory = 2, more_fps = 3 };
std::string_view engine_strength_word(EngineStrength strength);
std::optional<EngineStrength> parse_engine_strength(std::string_view word);

}  // namespace norva::launcher

namespace norva::json {

template <>
struct JsonTraits<launcher::EngineStrength> {
  static Result<launcher::EngineStrength> read(const Value& value);
  static void write(std::string& out, launcher::EngineStrength strength);
};

}  // namespace norva::json

namespace norva::launcher {

struct Engine {
  uint8_t engine = 0;
  std::string adapterSelector;
  double fps = 0;
  double typicalGapMs = 0;
  double longestGapMs = 0;
  std::optional<double> responseMs;
  std::optional<double> memoryMib;
  uint64_t comparablePeers = 0;
  std::vector<EngineStrength> strengths;
  friend bool operator==(const Engine&, const Engine&) = default;
};
NORVA_RECORD(Engine, engine, adapterSelector, fps, typicalGapMs, longestGapMs, responseMs, memoryMib, comparablePeers,
             strengths);
NORVA_RECORD_SKIP_UNKNOWN(Engine);

struct Results {
  uint32_t schemaVersion = 0;
  uint32_t calibrationVersion = 0;
  std::string buildId;
  std::vector<Engine> engines;
  friend bool operator==(const Results&, const Results&) = default;
};
NORVA_RECORD(Results, schemaVersion, calibrationVersion, buildId, engines);
NORVA_RECORD_SKIP_UNKNOWN(Results);

base::Result<void> write_renderer_summary(const std::filesystem::path& path, const Results& results);
// A summary that passes every check for the expected build and version; none otherwise.
std::optional<Results> parse_renderer_results(std::string_view bytes, std::string_view expected_build_id,
                                              uint32_t expected_calibration_version);

// The file's first 32,769 bytes at most (enough to tell an oversized file);
// none when it is absent, an error when it cannot be read.
base::Result<std::optional<std::string>> read_renderer_summary_bytes(const std::filesystem::path& data_folder);

// Carries the summary of `from_build_id` over to `to_build_id`: only the build
// id changes; nothing happens when the file gives no summary. A failed write
// is printed.
void carry_renderer_summary_to_build(const std::filesystem::path& data_folder, std::string_view from_build_id,
                                     std::string_view to_build_id);

struct SelectorRebinding {
  uint8_t engine = 0;
  std::string oldSelector;
  std::string newSelector;
};
// Puts the new selectors into the summary of the build; written only when an
// entry changed. Read and write failures are printed.
void rebind_renderer_summary(const std::filesystem::path& data_folder, std::string_view build_id,
                             std::span<const SelectorRebinding> rebindings);

}  // namespace norva::launcher
