/*
 * Folds a boot that succeeded into the stored setup marker and then writes the records that depend
 * on it. record_confirmed_graphics_boot reads the marker, notes its old state in a Before and
 * changes the marker in memory through the apply functions. If that would make a loadable marker
 * unloadable, nothing is written. Otherwise the writes go in a fixed order: audit confirmation,
 * functional records, marker, history. A failure is printed, and only a failed marker write stops
 * the step after it.
 */
#include "launcher/src/graphics/records/confirmed_boot.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/saturating.h"
#include "base/time/clock.h"
#include "launcher/src/graphics/model/confidence_level.h"
#include "launcher/src/graphics/model/diagnostic_codes.h"
#include "launcher/src/graphics/model/graphics_backend.h"
#include "launcher/src/graphics/model/profile_evidence.h"
#include "launcher/src/graphics/model/report_contract.h"
#include "launcher/src/graphics/model/selection_audit_rules.h"
#include "launcher/src/graphics/model/setup_marker_file.h"
#include "launcher/src/graphics/records/calibration_history.h"
#include "launcher/src/graphics/records/functional_records.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/selection_audit_records.h"
#include "launcher/src/graphics/records/setup_marker_records.h"

namespace norva::launcher {
namespace {

constexpr std::string_view kSoftwareBootCode = "NRV-GFX-004";
// These texts begin a line on standard error; print_record_error adds a colon and the error. The
// tests compare the whole line.
constexpr std::string_view kAuditWriteFailed = "nao foi possivel guardar o recibo compacto grafico";
constexpr std::string_view kFunctionalWriteFailed = "nao foi possivel guardar a referencia grafica medida";
constexpr std::string_view kMarkerWriteFailed = "nao foi possivel atualizar o resultado do setup grafico";
constexpr std::string_view kHistoryWriteFailed = "nao foi possivel atualizar o perfil grafico confiavel";

// Both states end as "adapter-refresh" after a boot, whatever its confidence.
bool is_refresh_state(std::string_view state) { return state == "adapter-refresh" || state == "adapter-refresh-ready"; }

// What the marker says before any change.
struct Before {
  // Taken as copies because the apply functions overwrite the marker fields they come from, while
  // later steps still decide by the old values.
  bool eligible = false;
  bool refresh = false;
  bool confirmed = false;
  bool rebind_pending = false;
  // Stays right until apply_evidence uses it, as nothing earlier adds, removes or moves a profile.
  std::optional<size_t> matched;  // index into qualifiedProfiles
  double confidence = 0;
  std::optional<std::string> fingerprint;
};

Before look_before(const GraphicsSetupMarker& m, std::string_view build_id, const GraphicsBootProfile& profile,
                   std::string_view backend) {
  Before b;
  b.eligible = profile_has_eligible_candidate(m, build_id, profile);
  b.refresh = is_refresh_state(m.selectionState);
  b.confirmed = m.applicationConfirmed;
  b.rebind_pending = m.adapterRebindPending;
  // A boot without an adapter matches no profile. With one, the first entry of the same backend
  // and selector counts.
  if (profile.adapterSelector) {
    for (size_t k = 0; k < m.qualifiedProfiles.size(); ++k) {
      const auto& e = m.qualifiedProfiles[k];
      if (e.backend == backend && e.adapterSelector == *profile.adapterSelector) {
        b.matched = k;
        break;
      }
    }
  }
  // A retained selection keeps the confidence it was retained with: with 0.7 on the marker and 0.9
  // on the matching profile, 0.7 is used. Any other matched boot takes the profile's value, and an
  // unmatched one the marker's.
  const bool retained_same = m.selectionState == "retained-previous" && m.selectedBackend == backend &&
                             m.selectedAdapterSelector == profile.adapterSelector;
  if (retained_same || !b.matched) {
    b.confidence = m.selectionConfidence;
  } else {
    b.confidence = m.qualifiedProfiles[*b.matched].confidence;
  }
  if (b.matched) b.fingerprint = m.qualifiedProfiles[*b.matched].adapterFingerprint;
  return b;
}

void apply_selection(GraphicsSetupMarker& m, std::string_view build_id, const GraphicsBootProfile& profile,
                     std::string_view backend, const Before& before) {
  // The audit names the build it judged; under another build's name it would fail the marker's checks.
  if (m.selectedBuildId != build_id && m.selectionAudit && m.selectionAudit->buildId != build_id) {
    m.selectionAudit.reset();
  }
  // Must follow the audit check above, which compares the marker's old build with the new one.
  m.selectedBuildId = std::string(build_id);
  m.selectedBackend = std::string(backend);
  m.selectedAdapterSelector = profile.adapterSelector;
  m.selectedAdapterKind = profile.adapterKind;
  m.selectedAaSamples = profile.aaSamples;
  m.softwareRenderer = profile.software;
  // Fills only an empty mode; "manual" stays as it is.
  if (m.selectionMode.empty()) m.selectionMode = "automatic";
  m.selectionConfidence = profile.software ? 0.0 : before.confidence;
}

void apply_state(GraphicsSetupMarker& m, const GraphicsBootProfile& profile, const Before& before) {
  if (profile.software) {
    m.selectionState = "software-fallback";
    add_diagnostic_code(m.diagnosticCodes, kSoftwareBootCode);
  } else if (before.confidence < kMediumConfidence && m.selectionState != "deferred") {
    // At 0.6799 a "measured" marker becomes "inconclusive", at 0.68 it stays. "deferred" survives
    // a hardware boot at either value, but not a software one.
    m.selectionState = "inconclusive";
  }
  // Last, so that a refresh wins over the states set above. The software code added there stays on
  // the marker all the same.
  if (before.refresh) m.selectionState = "adapter-refresh";
}

void apply_evidence(GraphicsSetupMarker& m, const GraphicsBootProfile& profile, std::string_view backend,
                    const Before& before) {
  // A boot on software or with features switched off does not show that the adapter works with
  // everything on, so it leaves the evidence alone.
  if (!profile.disabledFeatures.empty() || profile.software) return;
  if (before.matched) {
    // Only these two fields change; the measured confidence and fingerprint are kept.
    auto& e = m.qualifiedProfiles[*before.matched];
    e.userSelectable = true;
    e.antialiasingSamples = profile.aaSamples;
    return;
  }
  if (!profile.adapterSelector || !profile.adapterKind) return;
  // The marker holds at most 160 profiles: the new one pushes out the last.
  if (m.qualifiedProfiles.size() >= kMaxQualifiedProfiles) m.qualifiedProfiles.resize(kMaxQualifiedProfiles - 1);
  // In front, so the newest entry is the last to be pushed out. Nothing was measured for it: the
  // confidence comes from the marker's selection and the fingerprint is the fixed one for
  // confirmed boots.
  m.qualifiedProfiles.insert(
      m.qualifiedProfiles.begin(),
      GraphicsCalibratedProfileEvidence{std::string(backend), *profile.adapterSelector, *profile.adapterKind,
                                        profile.aaSamples, before.confidence, std::string(kConfirmedBootFingerprint),
                                        true, false});
}

// Needs before.fingerprint to be set, since it is dereferenced; record_confirmed_graphics_boot
// returns before the history step when there is none.
GraphicsCalibrationHistoryEntry confident_entry(std::string_view build_id, const GraphicsBootProfile& profile,
                                                std::string_view backend, const Before& before,
                                                const std::optional<GraphicsCalibrationHistoryEntry>& previous) {
  GraphicsCalibrationHistoryEntry e;
  e.backend = std::string(backend);
  e.adapterSelector = profile.adapterSelector.value_or("");
  e.adapterKind = profile.adapterKind.value_or("");
  e.adapterFingerprint = *before.fingerprint;
  e.antialiasingSamples = profile.aaSamples;
  e.confidence = before.confidence;
  e.confirmedByBuild = std::string(build_id);
  // The adapter kind, sample count and build may differ and the route still counts as the same.
  // Then 4 observations become 5, stopping at the largest uint32_t; another fingerprint starts
  // again at 1.
  const bool same = previous && previous->backend == e.backend && previous->adapterSelector == e.adapterSelector &&
                    previous->adapterFingerprint == e.adapterFingerprint;
  e.observations = same ? base::add_sat<uint32_t>(previous->observations, 1) : 1;
  // A stored 0 would make the whole history unusable at its next read.
  e.updatedAtUnixMs = std::max<uint64_t>(base::now_unix_ms(), 1);
  return e;
}

void update_history(const std::filesystem::path& data_folder, std::string_view build_id,
                    const GraphicsBootProfile& profile, std::string_view backend, const Before& before) {
  auto history = read_calibration_history(data_folder);
  // Counted even when the entry below is neither replaced nor removed.
  history.runSequence = base::add_sat<uint64_t>(history.runSequence, 1);
  auto& last = history.lastConfidentProfile;
  if (!profile.disabledFeatures.empty()) {
    // A boot that needed features off withdraws the confident entry of its own backend and
    // adapter; an entry for another route stays.
    if (last && last->backend == backend && profile.adapterSelector &&
        last->adapterSelector == *profile.adapterSelector) {
      last.reset();
    }
  } else if (!profile.software && before.confidence >= kHighConfidence) {
    // The new entry is built in full before it is assigned, so `last` can serve as the previous
    // one. Below the high threshold this is skipped and the older entry stays.
    last = confident_entry(build_id, profile, backend, before, last);
  }
  if (auto written = write_calibration_history(data_folder / kCalibrationHistoryFile, history); !written) {
    print_record_error(kHistoryWriteFailed, written.error());
  }
}

}  // namespace

void record_confirmed_graphics_boot(const std::filesystem::path& data_folder, std::string_view build_id,
                                    const GraphicsBootProfile& profile,
                                    const ConfirmAutomaticSelection& confirm_automatic_selection) {
  // The backup stands in when the main file is missing, and the result is then written to the main
  // file.
  auto read = read_setup_marker_with_backup(data_folder / kSetupMarkerFile);
  if (!read || read->schemaVersion != 2 || read->calibrationVersion != kCalibrationVersion) return;
  GraphicsSetupMarker m = std::move(*read);
  // Must be asked before the first change; a marker that was already refused is not protected by
  // the later check.
  const bool loadable_before = setup_marker_passes_checks(m);
  const std::string backend(backend_name(profile.backend));
  // applicationConfirmed and adapterRebindPending are set to fixed values below, so the history
  // decision at the end can use only what is noted here.
  const Before before = look_before(m, build_id, profile, backend);

  apply_selection(m, build_id, profile, backend, before);
  apply_state(m, profile, before);
  m.applicationConfirmed = true;
  m.adapterRebindPending = false;
  apply_evidence(m, profile, backend, before);
  record_candidate_application(m, profile, "confirmed");
  m.pendingApplicationProfile.reset();
  // Several stored keys can name the booted profile, such as its full key and plain "dx12"; they
  // all go, and the others keep their order.
  std::erase_if(m.interruptedApplicationProfiles,
                [&](const std::string& key) { return profile_key_matches(key, profile); });
  // A boot that cannot fill the selection (a hardware profile without an adapter, as the boot of
  // a package without the calibration contract gives) must not turn a marker the next launch
  // loads into one it refuses: that would throw away the calibration. Such a boot is not
  // recorded, and every record stays as it was.
  if (loadable_before && !setup_marker_passes_checks(m)) return;

  // The first write of the function. An empty std::function skips it, and a failure does not hold
  // back the records below.
  if (confirm_automatic_selection) {
    if (auto confirmed = confirm_automatic_selection(data_folder, m); !confirmed) {
      print_record_error(kAuditWriteFailed, confirmed.error());
    }
  }
  if (before.eligible) {
    if (auto functional = functional_profile_for_selection(build_id, profile)) {
      if (auto written = write_functional_profile(data_folder / kFunctionalProfileFile, *functional); !written) {
        print_record_error(kFunctionalWriteFailed, written.error());
      }
      // Runs even if the profile write above failed.
      update_functional_binding(data_folder, *functional, m);
    }
  }
  if (auto written = write_setup_marker(data_folder / kSetupMarkerFile, m); !written) {
    print_record_error(kMarkerWriteFailed, written.error());
    // Without this the history would count a confirmation that the stored marker does not show.
    // The records written above stay.
    return;
  }
  // Without a matched profile there is no fingerprint for an entry, so the history is left alone,
  // run count included.
  if (!before.fingerprint) return;
  // A repeated confirmation of a confirmed selection with every feature on tells the history nothing new.
  if (!before.eligible || before.rebind_pending || (before.confirmed && profile.disabledFeatures.empty())) return;
  update_history(data_folder, build_id, profile, backend, before);
}

}  // namespace norva::launcher
