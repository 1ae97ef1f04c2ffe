/*
 * Ranks calibration reports and picks the best attempt from a set. A comparison feeds pairs of
 * values into a chain of keys, where the first difference decides: verdicts come first, then
 * gameplay smoothness, then the worst scene, and finally memory, start times and confidence. The
 * context must be built from the same set of reports before they are compared, because it says
 * which optional metrics they share and which report is the reference. Selection filters attempts,
 * builds that context and scans for the winner. The pointers returned refer to the caller's data,
 * which must outlive them.
 */
#include "launcher/src/graphics/model/report_ranking.h"

#include <vector>

#include "launcher/src/graphics/model/report_comparisons.h"
#include "launcher/src/graphics/model/report_contract.h"
#include "launcher/src/graphics/model/report_judgements.h"

namespace norva::launcher {

namespace {

using Report = GraphicsCalibrationReport;
using Scene = GraphicsCalibrationSceneReport;
// One frame at 60 Hz, 1000 / 60 ms, the budget used when the refresh rate is under 30 Hz or 0.
constexpr double kSixtyHertzFrameMs = 16.666666666666668;
constexpr double kMinStallMs = 50.0;
// In millihertz, like refreshMilliHz.
constexpr uint32_t kThirtyHertz = 30000;

// Walks the keys in order; the first that differs decides.
class KeyChain {
 public:
  // Later keys leave a decided result alone, but their arguments are still evaluated, so a caller
  // must guard any dereference itself.
  bool decided() const { return result_ != std::strong_ordering::equal; }
  std::strong_ordering result() const { return result_; }

  // true first.
  void prefer_true(bool a, bool b) {
    if (!decided() && a != b) result_ = a ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  // Needs a type whose <=> yields strong_ordering. A double yields partial_ordering and does not
  // compile here, so it goes through a bucket or lower_exact.
  template <class T>
  void lower(T a, T b) {
    if (!decided()) result_ = a <=> b;
  }
  // Rounds to the nearest multiple of the step, so small noise ties: with 0.05, 10.01 and 10.02
  // both give 200, but 10.04 gives 201. NaN, infinite and negative values share kLastBucket and
  // tie with one another.
  void lower_bucket(double a, double b, double step) { lower(metric_bucket(a, step), metric_bucket(b, step)); }
  // Lower first, compared as reals: equal (also with a NaN) goes on.
  void lower_exact(double a, double b) {
    if (decided()) return;
    if (a < b) result_ = std::strong_ordering::less;
    if (a > b) result_ = std::strong_ordering::greater;
  }
  // A value absent on either side skips the key instead of counting for or against that report.
  void lower_bucket_if_both(const std::optional<double>& a, const std::optional<double>& b, double step) {
    if (a && b) lower_bucket(*a, *b, step);
  }

 private:
  // Seen from a: less means that a is the better report.
  std::strong_ordering result_ = std::strong_ordering::equal;
};

// The highest value over the scenes. It starts at 0, so a report without scenes gets the best
// possible figure, and pair_maximum drops a NaN in favour of the other number.
template <class Value>
double worst(const Report& r, Value value) {
  double acc = 0.0;
  for (const auto& scene : r.scenes) acc = pair_maximum(acc, value(scene));
  return acc;
}

// Hitches per gap between frames, one fewer than the frames: 3 hitches in 61 frames give 3 / 60 =
// 0.05. Zero frames are handled before the subtraction, which would wrap, and the divisor is at
// least 1.
double hitch_ratio(const Scene& s) {
  uint64_t intervals = s.presentedFrames == 0 ? 0 : uint64_t{s.presentedFrames} - 1;
  return static_cast<double>(s.hitchFrames) / static_cast<double>(intervals < 1 ? 1 : intervals);
}

// Skipped frames as a share of presented plus skipped: 5 with 95 presented give 0.05. The sum is
// taken in 64 bits so that it cannot wrap, then held to the 32-bit maximum. With no frames the
// result is 0 / 1.
double skipped_ratio(const Scene& s) {
  uint64_t total = uint64_t{s.presentedFrames} + s.skippedFrames;
  if (total > UINT32_MAX) total = UINT32_MAX;
  return static_cast<double>(s.skippedFrames) / static_cast<double>(total < 1 ? 1 : total);
}

// The order of the keys is the policy: a p99 one bucket lower wins even against a much better
// average. Ratios use steps of 0.001, most times 0.05 ms, and longest times a coarser 0.25 ms.
void compare_gameplay(KeyChain& keys, const Scene& a, const Scene& b, bool shared_gpu) {
  keys.lower_bucket(suboptimal_ratio(a), suboptimal_ratio(b), 0.001);
  keys.lower_bucket(deadline_ratio(a), deadline_ratio(b), 0.001);
  keys.lower_bucket(p99_pair(a), p99_pair(b), 0.05);
  keys.lower_bucket(max_pair(a), max_pair(b), 0.25);
  keys.lower_bucket(p95_pair(a), p95_pair(b), 0.05);
  keys.lower_bucket(average_pair(a), average_pair(b), 0.05);
  keys.lower_bucket(a.presentIntervalStddevMs, b.presentIntervalStddevMs, 0.02);
  keys.lower_bucket(hitch_ratio(a), hitch_ratio(b), 0.001);
  keys.lower_bucket(a.cpuActiveP95Ms, b.cpuActiveP95Ms, 0.05);
  keys.lower_bucket(a.cpuActiveP99Ms, b.cpuActiveP99Ms, 0.05);
  keys.lower_bucket(a.cpuActiveMaxMs, b.cpuActiveMaxMs, 0.25);
  if (shared_gpu) {
    keys.lower_bucket_if_both(a.gpuP95Ms, b.gpuP95Ms, 0.05);
    keys.lower_bucket_if_both(a.gpuP99Ms, b.gpuP99Ms, 0.05);
    keys.lower_bucket_if_both(a.gpuMaxMs, b.gpuMaxMs, 0.25);
  }
  keys.lower_bucket(skipped_ratio(a), skipped_ratio(b), 0.001);
}

bool exceeds_stall_limit(const Report& r) { return worst(r, max_pair) > stall_limit_ms(r); }

// Call only after carries_video_memory, which guarantees both values and a budget other than 0.
double video_memory_share(const Report& r) {
  return static_cast<double>(*r.localUsagePeakBytes) / static_cast<double>(*r.localBudgetBytes);
}

bool carries_video_memory(const Report& r) {
  return r.localBudgetBytes && *r.localBudgetBytes != 0 && r.localUsagePeakBytes;
}

void compare_memory_and_times(KeyChain& keys, const Report& a, const Report& b, const ReportComparisonContext& ctx) {
  // The flag alone does not protect the dereference, as a caller may pass a context that was not
  // built from these two reports.
  if (ctx.sharedFramesInFlight && a.maxFramesInFlight && b.maxFramesInFlight)
    keys.lower(*a.maxFramesInFlight, *b.maxFramesInFlight);
  if (ctx.sharedVideoMemory && carries_video_memory(a) && carries_video_memory(b))
    keys.lower_bucket(video_memory_share(a), video_memory_share(b), 0.01);
  if (ctx.sharedProcessMemory) {
    // Whole units of 8 MiB, rounded down: 8388607 bytes give 0 and 8388608 give 1.
    keys.lower(a.processPrivateObservedMaxBytes >> 23, b.processPrivateObservedMaxBytes >> 23);
    keys.lower(a.processWorkingSetObservedMaxBytes >> 23, b.processWorkingSetObservedMaxBytes >> 23);
  }
  keys.lower_bucket(a.resizeTransitionMaxMs, b.resizeTransitionMaxMs, 0.25);
  keys.lower_bucket(a.sceneTransitionMaxMs, b.sceneTransitionMaxMs, 0.25);
  keys.lower(a.firstFrameMs, b.firstFrameMs);
  keys.lower(a.coldStartMs, b.coldStartMs);
  keys.lower(a.contaminatedBlocks, b.contaminatedBlocks);
}

// Asks for all three figures that compare_gameplay reads, and for enough samples. One report that
// falls short turns the GPU keys off for the whole set.
bool offers_gpu_timings(const Report& r) {
  const Scene* g = find_gameplay_scene(r.scenes);
  return r.measurementCapabilities.gpuTimestamps && g && g->gpuSamples >= kMinSharedGpuSamples && g->gpuP95Ms &&
         g->gpuP99Ms && g->gpuMaxMs;
}

bool offers_input_latency(const Report& r) {
  return r.measurementCapabilities.inputLatency && r.inputToPresentP95Ms && r.inputToPresentP99Ms;
}

bool offers_video_memory(const Report& r) {
  return r.measurementCapabilities.videoMemoryBudget && carries_video_memory(r);
}

}  // namespace

double frame_budget_ms(const GraphicsCalibrationReport& r) {
  return r.refreshMilliHz >= kThirtyHertz ? 1000000.0 / r.refreshMilliHz : kSixtyHertzFrameMs;
}

// Multiplying before dividing gives exactly 50 at 60000. Slower rates get more room, such as 60 ms
// at 50000, and faster ones stay at 50 ms.
double stall_limit_ms(const GraphicsCalibrationReport& r) {
  if (r.refreshMilliHz < kThirtyHertz) return kMinStallMs;
  double three_frames = 3 * 1000000.0 / r.refreshMilliHz;
  return three_frames > kMinStallMs ? three_frames : kMinStallMs;
}

std::strong_ordering compare_calibration_reports(const Report& a, const Report& b, const ReportComparisonContext& ctx,
                                                 bool confidence_tie_break) {
  KeyChain keys;
  keys.prefer_true(report_meets_frame_limits(a), report_meets_frame_limits(b));
  keys.prefer_true(report_is_qualified(a), report_is_qualified(b));
  keys.prefer_true(!exceeds_stall_limit(a), !exceeds_stall_limit(b));
  // The reference is null while the context itself is being built, so these keys are then left
  // out.
  if (ctx.reference && !keys.decided()) {
    bool faster_a = report_has_more_fps_than(*ctx.reference, ctx.sharedInputLatency, a);
    bool faster_b = report_has_more_fps_than(*ctx.reference, ctx.sharedInputLatency, b);
    keys.prefer_true(faster_a, faster_b);
    // Both being faster leaves the chain undecided, so the shorter average interval decides,
    // without buckets. The dereferences rely on a true answer implying a gameplay scene.
    if (faster_a && faster_b) {
      keys.lower_exact(find_gameplay_scene(a.scenes)->averagePresentIntervalMs,
                       find_gameplay_scene(b.scenes)->averagePresentIntervalMs);
    }
  }
  const Scene* ga = find_gameplay_scene(a.scenes);
  const Scene* gb = find_gameplay_scene(b.scenes);
  if (ga && gb && !keys.decided()) compare_gameplay(keys, *ga, *gb, ctx.sharedGpuTimings);
  // Saves the scans over the scenes below; the keys there could not change a decided result.
  if (keys.decided()) return keys.result();
  keys.lower_bucket(worst(a, suboptimal_ratio), worst(b, suboptimal_ratio), 0.001);
  keys.lower_bucket(worst(a, deadline_ratio), worst(b, deadline_ratio), 0.001);
  keys.lower_bucket(worst(a, p99_pair), worst(b, p99_pair), 0.05);
  keys.lower_bucket(worst(a, max_pair), worst(b, max_pair), 0.25);
  keys.lower_bucket(worst(a, skipped_ratio), worst(b, skipped_ratio), 0.001);
  keys.lower_bucket(worst(a, hitch_ratio), worst(b, hitch_ratio), 0.001);
  auto stddev = [](const Scene& s) { return s.presentIntervalStddevMs; };
  keys.lower_bucket(worst(a, stddev), worst(b, stddev), 0.02);
  if (ctx.sharedInputLatency) {
    keys.lower_bucket_if_both(a.inputToPresentP95Ms, b.inputToPresentP95Ms, 0.05);
    keys.lower_bucket_if_both(a.inputToPresentP99Ms, b.inputToPresentP99Ms, 0.05);
  }
  keys.lower_bucket(a.cpuActiveP95Ms, b.cpuActiveP95Ms, 0.05);
  keys.lower_bucket(a.cpuActiveP99Ms, b.cpuActiveP99Ms, 0.05);
  keys.lower_bucket(a.cpuActiveMaxMs, b.cpuActiveMaxMs, 0.25);
  // Relative to each report's own refresh rate: 8 ms at 144 Hz is 1.15 budgets and ranks behind 16
  // ms at 60 Hz, which is 0.96.
  keys.lower_bucket(worst(a, p95_pair) / frame_budget_ms(a), worst(b, p95_pair) / frame_budget_ms(b), 0.01);
  compare_memory_and_times(keys, a, b, ctx);
  // The arguments are swapped so that the higher confidence ranks first.
  if (confidence_tie_break) keys.lower(report_confidence_level(b), report_confidence_level(a));
  return keys.result();
}

ReportComparisonContext comparison_context_for_reports(std::span<const GraphicsCalibrationReport* const> reports) {
  // The flags start true and one report can clear them. They must be final before the loop below
  // compares anything, or early pairs would be judged by other keys than later ones.
  ReportComparisonContext ctx{nullptr, true, true, true, true, true};
  for (const Report* r : reports) {
    ctx.sharedGpuTimings = ctx.sharedGpuTimings && offers_gpu_timings(*r);
    ctx.sharedInputLatency = ctx.sharedInputLatency && offers_input_latency(*r);
    ctx.sharedFramesInFlight = ctx.sharedFramesInFlight && r->maxFramesInFlight.has_value();
    ctx.sharedVideoMemory = ctx.sharedVideoMemory && offers_video_memory(*r);
    ctx.sharedProcessMemory = ctx.sharedProcessMemory && r->measurementCapabilities.processMemory;
  }
  const Report* best = nullptr;
  for (const Report* r : reports) {
    if (!report_is_qualified(*r)) continue;
    if (!best) {
      best = r;
      continue;
    }
    auto order = compare_calibration_reports(*best, *r, ctx, true);
    // Ties go to the lower backend text, then the lower selector. This is string order, not the
    // preference rank used in select_best_eligible_report. If both match, the earlier report
    // stays.
    if (order == std::strong_ordering::greater ||
        (order == std::strong_ordering::equal &&
         (best->backend > r->backend || (best->backend == r->backend && best->adapterSelector > r->adapterSelector))))
      best = r;
  }
  ctx.reference = best;
  return ctx;
}

const GraphicsCalibrationAttemptRecord* select_best_eligible_report(
    std::span<const GraphicsCalibrationAttemptRecord> attempts, const std::set<GraphicsBackend>* excluded,
    bool require_qualified) {
  std::vector<const GraphicsCalibrationAttemptRecord*> candidates;
  std::vector<const Report*> reports;
  for (const auto& attempt : attempts) {
    auto backend = parse_backend_name(attempt.backend);
    if (!backend || (excluded && excluded->contains(*backend)) || !attempt.report) continue;
    if (require_qualified ? !report_is_qualified(*attempt.report) : !is_eligible_report(*attempt.report)) continue;
    candidates.push_back(&attempt);
    reports.push_back(&*attempt.report);
  }
  if (candidates.empty()) return nullptr;
  // Built from the candidates alone, so a report that was filtered out cannot switch off a shared
  // metric or become the reference.
  ReportComparisonContext ctx = comparison_context_for_reports(reports);
  const GraphicsCalibrationAttemptRecord* best = candidates.front();
  for (size_t k = 1; k < candidates.size(); ++k) {
    const auto* c = candidates[k];
    auto order = compare_calibration_reports(*best->report, *c->report, ctx, true);
    // The backend name was parsed when the candidate was admitted, so parsing it again succeeds. A
    // tie in rank keeps the earlier attempt.
    auto rank = [](const GraphicsCalibrationAttemptRecord* a) {
      return *backend_preference_rank(*parse_backend_name(a->backend));
    };
    if (order == std::strong_ordering::greater || (order == std::strong_ordering::equal && rank(c) < rank(best)))
      best = c;
  }
  return best;
}

const GraphicsCalibrationAttemptRecord* find_eligible_attempt_report(
    const GraphicsFunctionalProfile& profile, std::span<const GraphicsCalibrationAttemptRecord> attempts) {
  auto backend = parse_backend_name(profile.backend);
  if (!backend) return nullptr;
  for (const auto& a : attempts) {
    if (a.backend != profile.backend || a.adapterSelector != profile.adapterSelector ||
        a.adapterKind != profile.adapterKind || !a.report)
      continue;
    const Report& r = *a.report;
    if (!report_meets_contract(r, *backend, 1)) continue;
    // The report is matched as well as the attempt around it, since a record can name the right
    // adapter and hold a report of another.
    if (r.adapterSelector != profile.adapterSelector || r.adapterKind != profile.adapterKind) continue;
    if (is_eligible_report(r)) return &a;
  }
  return nullptr;
}

bool adapter_matches_functional_profile(const GraphicsFunctionalProfile& profile, GraphicsBackend backend,
                                        const GraphicsAdapterCandidate& adapter) {
  // The range check comes first, so backend_name is not asked about a value outside the known
  // backends.
  return backend < kBackendCount && profile.backend == backend_name(backend) &&
         profile.adapterSelector == adapter.selector && profile.adapterKind == adapter.kind && adapter.hardwareAdapter;
}

}  // namespace norva::launcher
