/*
 * Turns calibration attempts into one entry per manually selectable engine, with its figures and
 * the strengths it has over the others, and writes the result as the summary file. Entries are
 * collected first and compared afterwards, so that each engine is measured against the complete
 * list. A strength has to hold against every comparable peer, and a figure missing on either side
 * denies it. Writing starts by deleting the earlier summary and its backup, so a later stop leaves
 * no outdated comparison behind.
 */
#include "launcher/src/graphics/calibration/renderer_comparison_summary.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "launcher/src/graphics/calibration/measured_candidates.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/setup_marker_records.h"
#include "launcher/src/graphics/selection/selection_evaluation.h"

namespace norva::launcher {

namespace {

using Attempt = GraphicsCalibrationAttemptRecord;
using Report = GraphicsCalibrationReport;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMiB = 1'048'576.0;

// Present intervals in milliseconds, where smaller is better. The infinite defaults stand for a
// report without a gameplay scene: they can win no comparison, and readable() refuses such an
// entry.
struct Gameplay {
  double averageInterval = kInf, typicalGap = kInf, longestGap = kInf;
};

Gameplay gameplay_of(const Report& r) {
  for (const auto& s : r.scenes)
    if (s.name == "gameplay") return {s.averagePresentIntervalMs, s.p99PresentIntervalMs, s.maxPresentIntervalMs};
  return {};
}

// The capability flag decides, not the number, so a figure left in a report that could not measure
// latency is ignored.
std::optional<double> response_ms(const Report& r) {
  if (!r.measurementCapabilities.inputLatency) return std::nullopt;
  return r.inputToPresentP95Ms;
}

// A maximum of zero bytes counts as unmeasured; otherwise it would beat every peer.
std::optional<double> memory_mib(const Report& r) {
  if (!r.measurementCapabilities.processMemory || r.processWorkingSetObservedMaxBytes == 0) return std::nullopt;
  return static_cast<double>(r.processWorkingSetObservedMaxBytes) / kMiB;
}

// A clear margin: strictly more than the larger of the relative and absolute floor; NaN fails.
bool beats(double peer, double mine, double relative, double floor) {
  // With a peer at 10, a relative part of 0.1 and a floor of 0.25 the margin is 1, so 9.2 fails
  // and 8.9 passes. Two infinite values subtract to NaN and fail too.
  return peer - mine > std::max(relative * peer, floor);
}

// Both gaps must win: a better p99 does not make up for a longest pause that is no shorter.
bool shorter_pauses(const Report& r, const Report& p) {
  auto a = gameplay_of(r), b = gameplay_of(p);
  return beats(b.typicalGap, a.typicalGap, 0.1, 0.25) && beats(b.longestGap, a.longestGap, 0.1, 1.0);
}

bool quicker_response(const Report& r, const Report& p) {
  auto a = response_ms(r), b = response_ms(p);
  return a && b && beats(*b, *a, 0.1, 0.25);
}

bool less_memory(const Report& r, const Report& p) {
  auto a = memory_mib(r), b = memory_mib(p);
  return a && b && beats(*b, *a, 0.1, 8.0);
}

bool more_fps(const Report& r, const Report& p) {
  double mine = gameplay_of(r).averageInterval, peer = gameplay_of(p).averageInterval;
  return std::isfinite(mine) && mine > 0 && std::isfinite(peer) && peer - mine > 0.02 && peer > 1.05 * mine;
}

// Requires a.report to be set; the caller skips attempts without one.
Engine engine_of(const Attempt& a, uint8_t engine_number) {
  const Report& r = *a.report;
  auto g = gameplay_of(r);
  Engine e;
  e.engine = engine_number;
  e.adapterSelector = a.adapterSelector;
  e.fps = 1000.0 / g.averageInterval;  // 0 without a gameplay scene
  e.typicalGapMs = g.typicalGap;
  e.longestGapMs = g.longestGap;
  e.responseMs = response_ms(r);
  e.memoryMib = memory_mib(r);
  return e;
}

// What the summary's reader accepts of an entry's figures; one refused entry
// would make the whole file unreadable.
bool readable(const Engine& e) {
  return std::isfinite(e.fps) && e.fps > 0 && std::isfinite(e.typicalGapMs) && std::isfinite(e.longestGapMs) &&
         e.longestGapMs >= e.typicalGapMs && (!e.responseMs || std::isfinite(*e.responseMs)) &&
         (!e.memoryMib || std::isfinite(*e.memoryMib));
}

}  // namespace

Results renderer_comparison_results(const GraphicsSetupMarker& marker, std::string_view build_id,
                                    std::span<const Attempt> attempts) {
  struct Entry {
    const Attempt* attempt;
    Engine engine;
  };
  std::vector<Entry> entries;
  // Counting upwards fixes the order of the entries, and with it the order of the engines in the
  // results.
  for (uint8_t number = 1; number <= 10; ++number) {
    const Attempt* a = manual_engine_report(marker, attempts, number);
    if (!a || !a->report) continue;
    Engine e = engine_of(*a, number);
    // A refused entry is left out altogether, so it is not a peer for the others either.
    if (readable(e)) entries.push_back({a, std::move(e)});
  }
  for (auto& [attempt, engine] : entries) {
    const Report& r = *attempt->report;
    std::vector<const Report*> peers;
    for (const auto& other : entries) {
      const Report& p = *other.attempt->report;
      // A different backend also rules out comparing an entry with itself. Reports taken under
      // other conditions or with another sample count would not be a fair comparison.
      if (other.attempt->backend != attempt->backend && measurement_conditions(p) == measurement_conditions(r) &&
          p.sampleCount == r.sampleCount)
        peers.push_back(&p);
    }
    engine.comparablePeers = peers.size();
    // all_of is true for an empty list, so without this an engine with no peers would be given
    // every strength.
    if (peers.empty()) continue;
    auto all = [&](bool (*test)(const Report&, const Report&)) {
      return std::ranges::all_of(peers, [&](const Report* p) { return test(r, *p); });
    };
    if (all(shorter_pauses)) engine.strengths.push_back(EngineStrength::shorter_pauses);
    if (all(quicker_response)) engine.strengths.push_back(EngineStrength::quicker_response);
    if (all(less_memory)) engine.strengths.push_back(EngineStrength::less_memory);
    if (all(more_fps)) engine.strengths.push_back(EngineStrength::more_fps);
  }
  Results results{1, 11, std::string(build_id), {}};
  // The engines are moved out only now, when no comparison needs the entries any more.
  for (auto& entry : entries) results.engines.push_back(std::move(entry.engine));
  return results;
}

base::Result<void> write_renderer_comparison_summary(const std::filesystem::path& data_folder,
                                                     std::string_view build_id, std::span<const Attempt> attempts) {
  const auto path = data_folder / kRendererSummaryFile;
  // Deletion comes before the marker is looked at, because the old file must also go when no new
  // one is written. If it cannot be deleted, the error is returned and nothing is written.
  if (auto removed = remove_file_if_present(path); !removed) return removed;
  if (auto removed = remove_file_if_present(std::filesystem::path(path).replace_extension("bak")); !removed)
    return removed;
  auto marker = load_setup_marker(data_folder);
  // No usable marker, or one for another build, is a normal outcome: success is returned with no
  // summary on disk.
  if (!marker || marker->selectedBuildId != build_id) return {};
  return write_renderer_summary(path, renderer_comparison_results(*marker, build_id, attempts));
}

}  // namespace norva::launcher
