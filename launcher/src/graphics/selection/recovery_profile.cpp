/*
 * Picks a replacement boot profile from the setup marker by walking its qualified profiles in
 * stored order, so the earliest acceptable entry wins. The entry points differ in how much they
 * demand: one prefers the saved selection, one requires a confirmed automatic selection with a
 * valid audit, and one turns failures, interruptions and absent packages into exclusions. Profiles
 * taken from the marker pass through the anti-aliasing recovery keys before they are returned.
 * Only the path without a marker of the build falls back to a bare backend order.
 */
#include "launcher/src/graphics/selection/recovery_profile.h"

#include <algorithm>

#include "launcher/src/boot/engine_packages.h"
#include "launcher/src/graphics/model/adapter_selector.h"
#include "launcher/src/graphics/model/profile_evidence.h"
#include "launcher/src/graphics/model/selection_audit_rules.h"
#include "launcher/src/graphics/records/selection_audit_records.h"
#include "launcher/src/graphics/records/setup_marker_records.h"
#include "launcher/src/graphics/selection/setup_marker_boot.h"

namespace norva::launcher {
namespace {

// The bound is inclusive: 0.68 passes and 0.6799999 is rejected.
constexpr double kMinimumRecoveryConfidence = 0.68;

// The audit's context key of the current selection: none for software, the hardware
// candidate's key otherwise; false when the selection has no trustworthy stamp.
bool current_stamp(const GraphicsSetupMarker& marker, std::optional<std::string>& stamp) {
  // A software selection leaves the stamp empty, and has_trusted_candidate then accepts any real
  // context. Software together with an adapter selector is contradictory and fails.
  if (marker.softwareRenderer) return !marker.selectedAdapterSelector;
  if (!marker.selectedAdapterSelector) return false;
  // Dereferences the audit unchecked, so the caller must have established that it is present.
  const GraphicsCandidateAudit* current =
      find_audit_by_adapter_key(marker.selectionAudit->candidates, marker.selectedBackend,
                                adapter_key(marker.selectedBackend, *marker.selectedAdapterSelector));
  if (!current || current->contextKey == kNoContextKey) return false;
  stamp = current->contextKey;
  return true;
}

// A key without selector blocks each adapter of its backend, while "dx12@gpu-b" blocks that
// adapter alone. Text that does not parse blocks nothing.
bool interrupted_route(const GraphicsSetupMarker& marker, GraphicsBackend backend, const std::string& selector) {
  return std::ranges::any_of(marker.interruptedApplicationProfiles, [&](const std::string& text) {
    auto key = parse_profile_key(text);
    return key && key->backend == backend && (!key->adapterSelector || *key->adapterSelector == selector);
  });
}

// Qualification alone is not enough: the audit must also rate the same backend and adapter as
// eligible. With a stamp, the context has to be equal too, so results measured under different
// conditions are not mixed. Needs the audit to be present.
bool has_trusted_candidate(const GraphicsSetupMarker& marker, const GraphicsCalibratedProfileEvidence& q,
                           const std::optional<std::string>& stamp) {
  const std::string key = adapter_key(q.backend, q.adapterSelector);
  return std::ranges::any_of(marker.selectionAudit->candidates, [&](const GraphicsCandidateAudit& c) {
    return c.backend == q.backend && c.adapterKey == key && c.evidence == "eligible" &&
           c.contextKey != kNoContextKey && (!stamp || c.contextKey == *stamp);
  });
}

}  // namespace

bool exclusions_cover(const BootCandidateExclusions& exclusions, GraphicsBackend backend,
                      const std::optional<std::string>& selector) {
  // A missing selector is covered only by a backend-wide key, because a key that names an adapter
  // never equals an empty optional.
  return std::ranges::any_of(exclusions, [&](const ProfileKey& key) {
    return key.backend == backend && (!key.adapterSelector || key.adapterSelector == selector);
  });
}

// Works on its own copy and touches only the sample count: a dx12 profile on gpu-a with 2 samples
// drops to 1 when "dx12@gpu-a" is listed.
GraphicsBootProfile apply_aa_recovery_keys(GraphicsBootProfile profile, std::span<const std::string> keys) {
  if (std::ranges::any_of(keys, [&](const std::string& key) { return profile_key_matches(key, profile); }))
    profile.aaSamples = 1;
  return profile;
}

std::optional<GraphicsBootProfile> first_qualified_profile(const GraphicsSetupMarker& marker,
                                                           const BootCandidateExclusions& exclusions) {
  for (const GraphicsCalibratedProfileEvidence& entry : marker.qualifiedProfiles) {
    auto backend = parse_backend_name(entry.backend);
    // A backend name that does not parse cannot be compared with the exclusions, so the entry is
    // passed over.
    if (!backend || exclusions_cover(exclusions, *backend, entry.adapterSelector)) continue;
    auto profile = boot_profile_from_evidence(entry);
    if (!profile) continue;
    return apply_aa_recovery_keys(std::move(*profile), marker.automaticAaRecoveryProfiles);
  }
  return std::nullopt;
}

std::optional<GraphicsBootProfile> recovery_boot_profile(const GraphicsSetupMarker& marker, std::string_view build_id,
                                                         const BootCandidateExclusions& exclusions) {
  auto saved = saved_boot_profile(marker, build_id);
  // The saved profile is reused only while it names a hardware adapter and its kind and no
  // exclusion covers it.
  if (saved && !saved->software && saved->adapterSelector && saved->adapterKind &&
      !marker.qualifiedProfiles.empty() && !exclusions_cover(exclusions, saved->backend, saved->adapterSelector)) {
    const std::string_view backend = backend_name(saved->backend);
    // Samples are not compared, so the saved profile keeps its own count unless a recovery key
    // lowers it.
    const bool qualified = std::ranges::any_of(marker.qualifiedProfiles, [&](const GraphicsCalibratedProfileEvidence& q) {
      return q.backend == backend && q.adapterSelector == *saved->adapterSelector && q.adapterKind == *saved->adapterKind;
    });
    if (qualified) return apply_aa_recovery_keys(std::move(*saved), marker.automaticAaRecoveryProfiles);
  }
  // The build id matters only to the saved lookup; this fallback reads the list whatever build the
  // marker names.
  return first_qualified_profile(marker, exclusions);
}

std::optional<GraphicsBootProfile> find_automatic_recovery_profile(const GraphicsSetupMarker& marker,
                                                                   std::string_view build_id,
                                                                   EnginePackageFlags packages) {
  // The presence test for the audit must stay ahead of the dereferences after it, and ahead of
  // current_stamp below.
  if (marker.selectedBuildId != build_id || marker.selectionMode != "automatic" || !marker.applicationConfirmed ||
      marker.pendingApplicationProfile || !marker.selectionAudit ||
      !is_valid_selection_audit(*marker.selectionAudit) || marker.selectionAudit->buildId != build_id) {
    return std::nullopt;
  }
  std::optional<std::string> stamp;
  if (!current_stamp(marker, stamp)) return std::nullopt;

  for (const GraphicsCalibratedProfileEvidence& q : marker.qualifiedProfiles) {
    auto backend = parse_backend_name(q.backend);
    if (!backend) continue;
    // With a software selection no entry counts as current, so each hardware route is open to
    // choice.
    const bool current = !marker.softwareRenderer && q.backend == marker.selectedBackend &&
                         q.adapterSelector == marker.selectedAdapterSelector;
    if (current || !q.baseline1xEligible || !q.userSelectable || q.confidence < kMinimumRecoveryConfidence ||
        q.adapterKind == "cpu" || !backend_package_available(*backend, packages) ||
        interrupted_route(marker, *backend, q.adapterSelector) || !has_trusted_candidate(marker, q, stamp)) {
      continue;
    }
    auto profile = boot_profile_from_evidence(q);
    if (!profile) continue;
    return apply_aa_recovery_keys(std::move(*profile), marker.automaticAaRecoveryProfiles);
  }
  return std::nullopt;
}

std::optional<GraphicsBootProfile> next_automatic_profile_after_failure(const std::filesystem::path& data_folder,
                                                                        std::string_view build_id,
                                                                        const ProfileKeySet& failed,
                                                                        EnginePackageFlags packages,
                                                                        bool declares_calibration_v11) {
  if (auto marker = load_setup_marker(data_folder); marker && marker->selectedBuildId == build_id) {
    // Copied because the caller's set is read-only and more keys are added below.
    BootCandidateExclusions exclusions = failed;
    for (const std::string& text : marker->interruptedApplicationProfiles) {
      if (auto key = parse_profile_key(text)) exclusions.insert(std::move(*key));
    }
    for (GraphicsBackend backend = 0; backend < kBackendCount; ++backend) {
      // The empty selector excludes the backend as a whole, whichever adapter an entry names.
      if (!backend_package_available(backend, packages)) exclusions.insert(ProfileKey{backend, std::nullopt});
    }
    // Returns even when nothing is left: a marker of this build never leads on to the blind
    // backend order.
    return first_qualified_profile(*marker, exclusions);
  }
  if (declares_calibration_v11) return std::nullopt;
  for (GraphicsBackend backend : boot_backend_order(packages.angle, packages.native_d3d11, packages.skia_gpu)) {
    // One failed key rules out its whole backend here, even if it names an adapter, since the
    // profile built below names none.
    if (std::ranges::any_of(failed, [&](const ProfileKey& key) { return key.backend == backend; })) continue;
    GraphicsBootProfile profile;
    profile.backend = backend;
    return profile;
  }
  return std::nullopt;
}

}  // namespace norva::launcher
