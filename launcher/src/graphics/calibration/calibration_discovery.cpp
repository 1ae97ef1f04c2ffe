/*
 * Asks the graphics backends in turn which adapters they offer, and puts the candidates found into
 * the order in which they are to be measured. The pass fills the session's candidate list and
 * journal; candidates and discovery records of that kind are what the rebinding step compares with
 * the stored device binding, and what the ordering step sorts. Discovery therefore has to come
 * before both. A missing package or a run that does not start becomes a recorded outcome rather
 * than an error, so the pass can go on to the next backend.
 */
#include "launcher/src/graphics/calibration/calibration_discovery.h"

#include <algorithm>
#include <limits>
#include <string>

#include "base/text/text_hash.h"
#include "base/time/clock.h"
#include "launcher/src/graphics/model/adapter_candidate.h"
#include "launcher/src/graphics/records/functional_records.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/state/standard_streams.h"

namespace norva::launcher {

namespace {

constexpr uint64_t kMsPerDay = 86'400'000;

// The one-element rotate slides the entries before the match one place to the right and keeps
// their relative order: moving gl to the front of dx12, vulkan, gl gives gl, dx12, vulkan. An
// empty or unlisted backend changes nothing.
void move_backend_first(std::vector<GraphicsBackend>& order, std::optional<GraphicsBackend> backend) {
  if (!backend) return;
  auto it = std::find(order.begin(), order.end(), *backend);
  if (it != order.end()) std::rotate(order.begin(), it, it + 1);
}

std::string_view missing_package_detail(GraphicsBackend backend) {
  switch (backend_engine_package(backend)) {
    case EnginePackage::native_d3d11:
      return kNativeD3d11PackageFilesMissing;
    case EnginePackage::skia_gpu:
      return kSkiaGpuPackageFilesMissing;
    case EnginePackage::angle_d3d11:
    case EnginePackage::none:
      break;
  }
  return kAnglePackageFilesMissing;
}

GraphicsDiscoveryOutcome discover_backend(CalibrationSession& session, GraphicsBackend backend,
                                          base::MonotonicTime limit) {
  if (!backend_package_available(backend, session.packages)) {
    return make_discovery_outcome(backend, kOutcomePackageUnavailable, missing_package_detail(backend), 0, {});
  }
  auto outcome = session.runners.discovery(session.applicationRoot, session.dataFolder, session.build, backend,
                                           session.progressState(), limit, session.budget.run);
  // A run that could not start is turned into a spawn-error outcome with no adapters, so the
  // caller journals it like any other result.
  if (outcome) return std::move(*outcome);
  const std::string error = outcome.error().to_string();
  write_standard_error("enumeracao grafica " + std::string(backend_name(backend)) + " nao iniciou: " + error + "\n");
  return make_discovery_outcome(backend, kOutcomeSpawnError, error, 0, {});
}

void put_discovery_record(GraphicsCalibrationJournal& journal, const GraphicsDiscoveryOutcome& outcome) {
  GraphicsAdapterDiscoveryRecord record{outcome.backend, outcome.outcome, outcome.detail, outcome.reportedAdapters,
                                        outcome.hardwareAdapters};
  // An earlier record of the same backend is replaced, not added to, because
  // rebind_functional_profile leaves the profile unchanged when it meets two records for its
  // backend.
  auto it = std::find_if(journal.discoveries.begin(), journal.discoveries.end(),
                         [&](const auto& r) { return r.backend == outcome.backend; });
  if (it != journal.discoveries.end()) {
    *it = std::move(record);
  } else {
    journal.discoveries.push_back(std::move(record));
  }
}

// The binding must describe the very profile it is used for. One left over from another build,
// selector or adapter kind would supply a device key that says nothing about this profile's
// adapter.
bool binding_is_usable(const FunctionalBinding& stored, const GraphicsFunctionalProfile& profile) {
  const SavedBinding& b = stored.binding;
  return stored.schemaVersion == 1 && stored.confirmedByBuild == profile.confirmedByBuild &&
         adapter_bindings_are_valid(std::span<const SavedBinding>(&b, 1)) && b.backend == profile.backend &&
         b.adapterSelector == profile.adapterSelector && b.adapterKind == profile.adapterKind;
}

}  // namespace

std::vector<GraphicsBackend> discovery_backend_order(const std::optional<GraphicsFunctionalProfile>& functional,
                                                     std::optional<uint8_t> preferred_engine) {
  std::vector<GraphicsBackend> order(kDiscoveryBaseOrder.begin(), kDiscoveryBaseOrder.end());
  // The later move wins, so these two lines must keep their order.
  if (functional) move_backend_first(order, parse_backend_name(functional->backend));
  if (preferred_engine) move_backend_first(order, backend_of_engine_number(*preferred_engine));
  return order;
}

base::Result<void> run_discovery_pass(CalibrationSession& session, std::span<const GraphicsBackend> order) {
  const auto n = static_cast<uint32_t>(order.size());
  for (uint32_t k = 0; k < n; ++k) {
    const GraphicsBackend backend = order[k];
    // Worked out again for each backend, because the limit depends on whether a candidate exists
    // yet: the first adapter found changes it for the runs that follow.
    const base::MonotonicTime limit = discovery_start_limit(session.budget, !session.candidates.empty());
    if (!session.mayStartRun(limit)) {
      session.interrupted = true;
      break;
    }
    session.progress.show(format_calibration_run_status(session.texts, CalibrationText::discovery, backend, k + 1, n),
                          calibration_discovery_percent(k));
    GraphicsDiscoveryOutcome outcome = discover_backend(session, backend, limit);
    if (outcome.abandoned) session.workerAbandoned = true;
    // A deferred run marks the calibration as interrupted but does not leave the loop; the
    // mayStartRun check of the next round decides whether another backend is asked.
    if (outcome.outcome == kOutcomeDeferred) session.interrupted = true;
    for (auto& adapter : outcome.adapters) session.candidates.push_back({backend, adapter});
    put_discovery_record(session.journal, outcome);
    if (auto written = session.writeJournal(); !written) return written;
  }
  return {};
}

// The two ways of giving up differ. The unchanged profile means the data settles nothing, as with
// no usable binding or a missing or duplicated record. An empty result means discovery contradicts
// the profile: the device came back with another context or kind, turned up more than once, or
// lost its selector to another device.
std::optional<GraphicsFunctionalProfile> rebind_functional_profile(
    const std::filesystem::path& data_folder, const GraphicsFunctionalProfile& profile,
    std::span<const GraphicsAdapterDiscoveryRecord> discoveries,
    std::span<const GraphicsCalibrationCandidate> candidates) {
  const auto path = data_folder / kFunctionalBindingFile;
  auto stored = read_functional_binding_file(path, kMaxFunctionalRecordBytes);
  // The backup is tried only when the main file cannot be read; a main file that reads but does
  // not fit the profile is not replaced by it.
  if (!stored) stored = read_functional_binding_file(backup_sibling(path), kMaxFunctionalRecordBytes);
  if (!stored || !binding_is_usable(*stored, profile)) return profile;
  const auto backend = parse_backend_name(profile.backend);
  if (!backend) return profile;

  const GraphicsAdapterDiscoveryRecord* record = nullptr;
  for (const auto& r : discoveries) {
    if (r.backend != profile.backend) continue;
    if (record) return profile;  // duplicated
    record = &r;
  }
  if (!record) return profile;
  GraphicsDiscoveryOutcome outcome{
      record->backend, record->outcome, record->detail, record->reportedAdapters, record->hardwareAdapters, {}, false};
  for (const auto& c : candidates) {
    if (c.backend == *backend) outcome.adapters.push_back(c.adapter);
  }
  if (!is_valid_discovery_outcome(*backend, outcome)) return profile;

  std::vector<SavedBinding> bindings;
  for (const auto& adapter : outcome.adapters) {
    auto binding = make_adapter_binding(*backend, adapter);
    // One adapter without a binding ends the attempt, since it might be the stored device and
    // neither a match nor an absence could then be relied on.
    if (!binding) return profile;
    bindings.push_back(std::move(*binding));
  }
  const SavedBinding& old = stored->binding;
  const SavedBinding* same_device = nullptr;
  size_t same_device_count = 0;
  for (const auto& b : bindings) {
    if (b.deviceKey != old.deviceKey) continue;
    ++same_device_count;
    same_device = &b;
  }
  if (same_device_count == 1) {
    if (same_device->contextKey != old.contextKey || same_device->adapterKind != profile.adapterKind) {
      return std::nullopt;
    }
    // Only the selector is taken from the rediscovered adapter; the build, backend and kind stay
    // as confirmed.
    GraphicsFunctionalProfile rebound = profile;
    rebound.adapterSelector = same_device->adapterSelector;
    return rebound;
  }
  if (same_device_count > 1) return std::nullopt;
  // The device is gone; its old selector now naming another adapter must not pull that one first.
  const bool selector_taken = std::any_of(bindings.begin(), bindings.end(), [&](const SavedBinding& b) {
    return b.adapterSelector == profile.adapterSelector;
  });
  if (selector_taken) return std::nullopt;
  return profile;
}

uint64_t candidate_rotation_seed(uint64_t now_unix_ms, uint64_t run_sequence) {
  const uint64_t day = now_unix_ms / kMsPerDay;
  // Compared before adding, because the unsigned sum would wrap round to a small number. Day 1
  // with a run sequence of max - 1 still fits exactly.
  if (day > std::numeric_limits<uint64_t>::max() - run_sequence) return std::numeric_limits<uint64_t>::max();
  return day + run_sequence;
}

void order_calibration_candidates(std::vector<GraphicsCalibrationCandidate>& candidates, std::string_view build_id,
                                  uint64_t seed, const std::optional<GraphicsFunctionalProfile>& functional,
                                  std::optional<uint8_t> preferred_engine) {
  sort_candidates_by_rank_and_selector(candidates);
  // The size check also keeps the modulo from dividing by zero on an empty list. With a, b, c
  // sorted and a remainder of 1, the rotation gives b, c, a, and an odd seed then reverses that to
  // a, c, b.
  if (candidates.size() >= 2) {
    const uint64_t h = base::fnv1a64_seeded(build_id, seed);
    std::rotate(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(h % candidates.size()),
                candidates.end());
    if (seed % 2 == 1) std::reverse(candidates.begin(), candidates.end());
  }
  if (functional) {
    auto it = std::find_if(candidates.begin(), candidates.end(), [&](const GraphicsCalibrationCandidate& c) {
      return backend_name(c.backend) == functional->backend && c.adapter.selector == functional->adapterSelector &&
             c.adapter.kind == functional->adapterKind && c.adapter.hardwareAdapter;
    });
    if (it != candidates.end()) std::rotate(candidates.begin(), it, it + 1);
  }
  // Runs last so that the preferred engine outranks the functional candidate moved to the front
  // just above.
  if (preferred_engine) sort_candidates_requested_engine_first(candidates, *preferred_engine);
}

}  // namespace norva::launcher
