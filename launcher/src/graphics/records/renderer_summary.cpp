/*
 * Reads, checks and rewrites the stored comparison of engines. Bytes come from a capped read, pass
 * through parse_renderer_results, which accepts a summary whole or not at all, and are written
 * back with a backup. Carrying to another build and rebinding selectors both follow that path and
 * skip the write when nothing would change. The JSON traits at the end let strengths travel as
 * words while memory holds their codes.
 */
#include "launcher/src/graphics/records/renderer_summary.h"

#include <array>
#include <cmath>
#include <set>

#include "launcher/src/graphics/records/record_store.h"
#include "platform/file.h"

namespace norva::launcher {
namespace {

// Indexed by the numeric value of EngineStrength, so the order must follow the enum: less_memory
// is 2 and finds "less-memory".
constexpr std::array<std::string_view, 4> kStrengthWords = {"shorter-pauses", "quicker-response", "less-memory",
                                                            "more-fps"};
constexpr std::string_view kReuseFailed = "graphics comparison reuse unavailable";
constexpr std::string_view kRebindFailed = "graphics comparison rebind unavailable";

// The finite test also rejects NaN and infinity, here and in the next helper.
bool finite_positive(double v) { return std::isfinite(v) && v > 0; }
// -0.0 counts as zero.
bool finite_not_negative(double v) { return std::isfinite(v) && v >= 0; }

// Checks one entry apart from its engine number, which the caller checks because uniqueness spans
// the whole list.
bool engine_is_valid(const Engine& e) {
  if (e.adapterSelector.empty() || e.adapterSelector.size() > kMaxEngineSelectorBytes) return false;
  if (!finite_positive(e.fps) || !finite_not_negative(e.typicalGapMs)) return false;
  if (!finite_not_negative(e.longestGapMs) || e.longestGapMs < e.typicalGapMs) return false;
  if (e.responseMs && !finite_not_negative(*e.responseMs)) return false;
  if (e.memoryMib && !finite_positive(*e.memoryMib)) return false;
  if (e.comparablePeers > kMaxComparablePeers) return false;
  // A strength is relative to other engines, so an entry with no comparable peers may not list
  // one.
  if (e.strengths.size() > kMaxEngineStrengths || (e.comparablePeers == 0 && !e.strengths.empty())) return false;
  std::set<EngineStrength> seen;
  for (EngineStrength s : e.strengths) {
    // insert reports false for a value already in the set, which rejects a repeated strength.
    if (!seen.insert(s).second) return false;
    // This strength and the next need the measurement they rest on; the other two rest on fields
    // that are always present.
    if (s == EngineStrength::quicker_response && !e.responseMs) return false;
    if (s == EngineStrength::less_memory && !e.memoryMib) return false;
  }
  return true;
}

}  // namespace

// The value is used directly as an index, so it must be one of the four declared strengths.
std::string_view engine_strength_word(EngineStrength strength) { return kStrengthWords[static_cast<size_t>(strength)]; }

std::optional<EngineStrength> parse_engine_strength(std::string_view word) {
  for (size_t k = 0; k < kStrengthWords.size(); ++k) {
    if (kStrengthWords[k] == word) return static_cast<EngineStrength>(k);
  }
  return std::nullopt;
}

base::Result<void> write_renderer_summary(const std::filesystem::path& path, const Results& results) {
  auto text = json::to_json(results);
  // Serialising comes first, so a failure there leaves the file and its backup untouched.
  if (!text) return std::unexpected(std::move(text.error()));
  return replace_file_with_backup(path, *text);
}

std::optional<Results> parse_renderer_results(std::string_view bytes, std::string_view expected_build_id,
                                              uint32_t expected_calibration_version) {
  // Size is tested before parsing, so oversized input costs no JSON work.
  if (bytes.size() > kMaxRendererSummaryBytes) return std::nullopt;
  auto results = parse_record<Results>(bytes);
  if (!results) return std::nullopt;
  if (results->schemaVersion != 1 || results->calibrationVersion != expected_calibration_version ||
      results->buildId != expected_build_id) {
    return std::nullopt;
  }
  if (results->engines.size() > kMaxSummaryEngines) return std::nullopt;
  std::set<uint8_t> engines;
  for (const Engine& e : results->engines) {
    // Numbers must lie in 1 to 10 and appear once; a second entry for engine 2 rejects the whole
    // summary.
    if (e.engine < 1 || e.engine > 10 || !engines.insert(e.engine).second) return std::nullopt;
    if (!engine_is_valid(e)) return std::nullopt;
  }
  return results;
}

// Keeps absence apart from failure: a missing file is a successful empty result, and other open or
// read errors are returned.
base::Result<std::optional<std::string>> read_renderer_summary_bytes(const std::filesystem::path& data_folder) {
  auto file = platform::File::open(data_folder / kRendererSummaryFile, {});
  if (!file) {
    if (file.error().os_kind() == base::OsErrorKind::not_found) return std::optional<std::string>();
    return std::unexpected(std::move(file.error()));
  }
  // One byte beyond the cap is enough for the parser's size check to notice a longer file; reading
  // exactly the cap would make it look acceptable.
  auto bytes = file->read_up_to(kMaxRendererSummaryBytes + 1);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return std::optional<std::string>(std::move(*bytes));
}

void carry_renderer_summary_to_build(const std::filesystem::path& data_folder, std::string_view from_build_id,
                                     std::string_view to_build_id) {
  auto bytes = read_renderer_summary_bytes(data_folder);
  // A read error ends the carry silently, unlike in rebind_renderer_summary; only a failed write
  // is printed.
  if (!bytes || !*bytes) return;
  auto results = parse_renderer_results(**bytes, from_build_id, 11);
  if (!results || results->buildId == to_build_id) return;
  results->buildId = std::string(to_build_id);
  if (auto written = write_renderer_summary(data_folder / kRendererSummaryFile, *results); !written) {
    print_record_error(kReuseFailed, written.error());
  }
}

void rebind_renderer_summary(const std::filesystem::path& data_folder, std::string_view build_id,
                             std::span<const SelectorRebinding> rebindings) {
  auto bytes = read_renderer_summary_bytes(data_folder);
  if (!bytes) {
    print_record_error(kRebindFailed, bytes.error());
    return;
  }
  if (!*bytes) return;
  auto results = parse_renderer_results(**bytes, build_id, 11);
  if (!results) return;
  bool changed = false;
  for (Engine& e : results->engines) {
    for (const auto& r : rebindings) {
      // Engine number and old selector must both match. The first match ends the search, so with a
      // to b followed by b to c, an entry holding a ends at b.
      if (r.engine != e.engine || r.oldSelector != e.adapterSelector) continue;
      // A rebinding to the same selector counts as no change, and an earlier change is kept once
      // seen.
      changed = changed || r.newSelector != e.adapterSelector;
      e.adapterSelector = r.newSelector;
      break;
    }
  }
  if (!changed) return;
  if (auto written = write_renderer_summary(data_folder / kRendererSummaryFile, *results); !written) {
    print_record_error(kRebindFailed, written.error());
  }
}

}  // namespace norva::launcher

namespace norva::json {

// A value that is not a string and an unknown word give different errors. Either one fails the
// parse of the summary that contains it.
Result<launcher::EngineStrength> JsonTraits<launcher::EngineStrength>::read(const Value& value) {
  const std::string* word = value.if_string();
  if (!word) return std::unexpected(invalid_type(value, "a strength word"));
  if (auto s = launcher::parse_engine_strength(*word)) return *s;
  return std::unexpected(unknown_variant(value, *word, launcher::kStrengthWords));
}

void JsonTraits<launcher::EngineStrength>::write(std::string& out, launcher::EngineStrength strength) {
  write_string(out, launcher::engine_strength_word(strength));
}

}  // namespace norva::json
