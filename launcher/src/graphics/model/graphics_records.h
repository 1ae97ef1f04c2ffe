// The graphics records that the model, the record files, the calibration and
// the selection all read: each declared once here. Their files, caps, checks
// and writers live with the records' owners.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/record.h"

namespace norva::launcher {

// The compatibility key under which a choice was measured.
struct Key {
  uint32_t schemaVersion = 0;
  uint32_t calibrationVersion = 0;
  std::string clientKey;
  std::string selectionKey;
  std::string environmentKey;
  uint16_t backendMask = 0;
  friend bool operator==(const Key&, const Key&) = default;
};
NORVA_RECORD(Key, schemaVersion, calibrationVersion, clientKey, selectionKey, environmentKey, backendMask);

// An adapter's device binding, by which a changed selector is found again.
struct SavedBinding {
  std::string backend;
  std::string adapterSelector;
  std::string adapterKind;
  std::string deviceKey;
  std::string contextKey;
  friend bool operator==(const SavedBinding&, const SavedBinding&) = default;
};
NORVA_RECORD(SavedBinding, backend, adapterSelector, adapterKind, deviceKey, contextKey);

// One qualified profile of the setup marker.
struct GraphicsCalibratedProfileEvidence {
  std::string backend;
  std::string adapterSelector;
  std::string adapterKind;
  uint32_t antialiasingSamples = 0;
  double confidence = 0;
  std::string adapterFingerprint;
  bool userSelectable = false;
  bool baseline1xEligible = false;
  friend bool operator==(const GraphicsCalibratedProfileEvidence&, const GraphicsCalibratedProfileEvidence&) = default;
};
NORVA_RECORD(GraphicsCalibratedProfileEvidence, backend, adapterSelector, adapterKind, antialiasingSamples, confidence,
             adapterFingerprint, userSelectable, baseline1xEligible);
NORVA_RECORD_DEFAULTED(GraphicsCalibratedProfileEvidence, userSelectable, baseline1xEligible);

// One judged route or backend of a selection audit.
struct GraphicsCandidateAudit {
  std::string backend;
  std::string adapterKey;
  std::string adapterKind;
  std::string contextKey;
  std::string evidence;
  std::string decision;
  std::string application;
  std::vector<std::string> codes;
  friend bool operator==(const GraphicsCandidateAudit&, const GraphicsCandidateAudit&) = default;
};
NORVA_RECORD(GraphicsCandidateAudit, backend, adapterKey, adapterKind, contextKey, evidence, decision, application,
             codes);

// The audit of one calibration's selection (referenceBuild written as null when none).
struct GraphicsSelectionAudit {
  uint32_t schemaVersion = 0;
  std::string buildId;
  std::string baselineStatus;
  std::optional<std::string> referenceBuild;
  std::vector<GraphicsCandidateAudit> candidates;
  friend bool operator==(const GraphicsSelectionAudit&, const GraphicsSelectionAudit&) = default;
};
NORVA_RECORD(GraphicsSelectionAudit, schemaVersion, buildId, baselineStatus, referenceBuild, candidates);

// The graphics decision for launches, "graphics-setup.json".
struct GraphicsSetupMarker {
  std::optional<Key> compatibilityKey;
  bool adapterRebindPending = false;
  std::vector<SavedBinding> adapterBindings;
  uint32_t schemaVersion = 0;
  uint32_t calibrationVersion = 0;
  std::string selectedBuildId;
  std::string selectedBackend;
  std::optional<std::string> selectedAdapterSelector;
  std::optional<std::string> selectedAdapterKind;
  uint32_t selectedAaSamples = 0;
  bool softwareRenderer = false;
  double selectionConfidence = 0.0;
  std::string selectionState;
  std::string selectionMode;
  std::vector<std::string> diagnosticCodes;
  bool applicationConfirmed = false;
  std::optional<std::string> pendingApplicationProfile;
  std::vector<std::string> interruptedApplicationProfiles;
  std::vector<std::string> automaticAaRecoveryProfiles;
  std::vector<GraphicsCalibratedProfileEvidence> qualifiedProfiles;
  std::optional<GraphicsSelectionAudit> selectionAudit;
  friend bool operator==(const GraphicsSetupMarker&, const GraphicsSetupMarker&) = default;
};
NORVA_RECORD(GraphicsSetupMarker, compatibilityKey, adapterRebindPending, adapterBindings, schemaVersion,
             calibrationVersion, selectedBuildId, selectedBackend, selectedAdapterSelector, selectedAdapterKind,
             selectedAaSamples, softwareRenderer, selectionConfidence, selectionState, selectionMode, diagnosticCodes,
             applicationConfirmed, pendingApplicationProfile, interruptedApplicationProfiles,
             automaticAaRecoveryProfiles, qualifiedProfiles, selectionAudit);
NORVA_RECORD_DEFAULTED(GraphicsSetupMarker, compatibilityKey, adapterRebindPending, adapterBindings,
                       selectionConfidence, selectionState, selectionMode, diagnosticCodes, pendingApplicationProfile,
                       interruptedApplicationProfiles, automaticAaRecoveryProfiles, qualifiedProfiles, selectionAudit);
// The adapter selector and kind stay in the document as null when none.
NORVA_RECORD_OMIT_EMPTY(GraphicsSetupMarker, compatibilityKey, adapterBindings, pendingApplicationProfile,
                        selectionAudit);

// The saved automatic choice, "graphics-automatic-selection.json"
// (compatibilityKey always written, null when none).
struct SavedChoice {
  uint32_t schemaVersion = 0;
  uint32_t calibrationVersion = 0;
  std::string buildId;
  std::optional<Key> compatibilityKey;
  std::string backend;
  std::string adapterSelector;
  std::string adapterKind;
  std::string adapterFingerprint;
  std::string contextKey;
  std::string origin;
  friend bool operator==(const SavedChoice&, const SavedChoice&) = default;
};
NORVA_RECORD(SavedChoice, schemaVersion, calibrationVersion, buildId, compatibilityKey, backend, adapterSelector,
             adapterKind, adapterFingerprint, contextKey, origin);

// The last hardware profile whose boot the client confirmed.
struct GraphicsFunctionalProfile {
  uint32_t schemaVersion = 0;
  std::string confirmedByBuild;
  std::string backend;
  std::string adapterSelector;
  std::string adapterKind;
  friend bool operator==(const GraphicsFunctionalProfile&, const GraphicsFunctionalProfile&) = default;
};
NORVA_RECORD(GraphicsFunctionalProfile, schemaVersion, confirmedByBuild, backend, adapterSelector, adapterKind);

}  // namespace norva::launcher
