// A setup marker that passes every check, for the record tests to vary.
#pragma once

#include <string>

#include "launcher/src/graphics/model/adapter_selector.h"
#include "launcher/src/graphics/model/graphics_records.h"

namespace norva::launcher::test {

inline const std::string kSelector = "dxgi-luid-0123456789abcdef";
// Initialised from kSelector, so it has to stay below it. The value is
// "dx12@dxgi-luid-0123456789abcdef".
inline const std::string kProfileKey = "dx12@" + kSelector;

// Builds a fresh marker on each call, so a test can change one field without touching another
// test. Several values repeat on purpose: kSelector, "discrete", "build-1", the version 11 and the
// 16-digit text "0123456789abcdef" each stand in more than one place. A test that changes just one
// of them also makes the marker disagree with itself.
inline GraphicsSetupMarker valid_marker() {
  GraphicsSetupMarker m;
  m.compatibilityKey = Key{1, 11, "0123456789ABCDEF", "0123456789abcdef", std::string(64, 'e'), 25};
  m.adapterBindings = {{"native-d3d11", kSelector, "discrete", std::string(64, 'a'), std::string(64, 'b')}};
  m.schemaVersion = 2;
  m.calibrationVersion = 11;
  m.selectedBuildId = "build-1";
  m.selectedBackend = "dx12";
  m.selectedAdapterSelector = kSelector;
  m.selectedAdapterKind = "discrete";
  m.selectedAaSamples = 1;
  m.selectionConfidence = 0.9;
  m.selectionState = "measured";
  m.selectionMode = "automatic";
  m.diagnosticCodes = {"NRV-GFX-001"};
  m.applicationConfirmed = true;
  // The same key as in automaticAaRecoveryProfiles below, and it names the selected backend and
  // adapter: change selectedBackend and these keys still say "dx12".
  m.pendingApplicationProfile = kProfileKey;
  m.interruptedApplicationProfiles = {"software"};
  m.automaticAaRecoveryProfiles = {kProfileKey};
  m.qualifiedProfiles = {{"dx12", kSelector, "discrete", 1, 0.9, "0123456789abcdef", true, true}};
  // The audit's one candidate mirrors the selection above, with its key computed by adapter_key
  // from the same backend and selector.
  m.selectionAudit = GraphicsSelectionAudit{1,
                                            "build-1",
                                            "none",
                                            std::nullopt,
                                            {{"dx12",
                                              adapter_key("dx12", kSelector),
                                              "discrete",
                                              "0000000000000000",
                                              "eligible",
                                              "selected",
                                              "not-run",
                                              {}}}};
  return m;
}

}  // namespace norva::launcher::test
