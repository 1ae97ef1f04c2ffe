// A confirmed setup marker whose routes name native-d3d11 adapters by LUID, with the discovery
// reports the refresh tests script around it.
#pragma once

#include <string>
#include <vector>

#include "launcher/src/graphics/calibration/discovery_worker.h"
#include "launcher/src/graphics/model/adapter_candidate.h"
#include "launcher/src/graphics/preparation/adapter_refresh.h"
#include "launcher/src/graphics/selection/selection_test_support.h"

namespace norva::launcher::test {

// Padded to sixteen hex digits, because a shorter text is not recognised as a LUID and the marker
// would then have nothing volatile in it.
inline const std::string kLuidA = "dxgi-luid-00000000000000a1";
inline const std::string kLuidB = "dxgi-luid-00000000000000b2";
inline const std::string kLuidC = "dxgi-luid-00000000000000c3";
inline const std::string kLuidD = "dxgi-luid-00000000000000d4";

// The device name fills both the device and the hardware text of the binding. Two candidates with
// the same device therefore match under different selectors, which is how a test moves DEV_A from
// kLuidA to kLuidC.
inline GraphicsAdapterCandidate adapter(std::string selector, std::string device, std::string driver = "31.0.1",
                                        std::string kind = "discrete") {
  // The device is copied and not moved, because the last field reads it again.
  return {std::move(selector), "GPU", "",
          std::move(kind),     true,  DeviceBinding{device, std::move(driver), "hardware of " + device}};
}

// The result is dereferenced unchecked, so the candidate must be one that make_adapter_binding
// accepts for this backend.
inline SavedBinding binding(GraphicsBackend backend, const GraphicsAdapterCandidate& candidate) {
  return *make_adapter_binding(backend, candidate);
}

inline FamilyDiscovery discovery(GraphicsBackend family, std::vector<GraphicsAdapterCandidate> adapters) {
  // Counted before the list is moved away in the call below. An empty list gives "no-adapter" with
  // a count of 0.
  const auto count = adapters.size();
  return {family,
          make_discovery_outcome(family, count ? "available" : "no-adapter", std::nullopt, count, std::move(adapters))};
}

inline ProfileKey key(GraphicsBackend backend, const std::string& selector) { return {backend, selector}; }

// native-d3d11 on adapters A (selected, 2 samples) and B, both bound to their devices, and dx12
// on gpu-x, which is never volatile.
inline GraphicsSetupMarker native_marker() {
  GraphicsSetupMarker m = selection_marker();
  // Backend and selector repeat the first qualified entry, so the selected profile is itself a
  // qualified one.
  m.selectedBackend = "native-d3d11";
  m.selectedAdapterSelector = kLuidA;
  m.qualifiedProfiles = {{"native-d3d11", kLuidA, "discrete", 2, 0.9, "aaaaaaaaaaaaaaaa", true, true},
                         {"native-d3d11", kLuidB, "discrete", 1, 0.8, "bbbbbbbbbbbbbbbb", true, true},
                         {"dx12", "gpu-x", "discrete", 1, 0.7, "cccccccccccccccc", true, true}};
  m.adapterBindings = {binding(kBackendNativeD3d11, adapter(kLuidA, "DEV_A")),
                       binding(kBackendNativeD3d11, adapter(kLuidB, "DEV_B"))};
  // Relies on selection_marker having filled in the audit.
  m.selectionAudit->candidates = {candidate("native-d3d11", kLuidA, "selected"),
                                  candidate("native-d3d11", kLuidB, "not-selected"),
                                  candidate("dx12", "gpu-x", "not-selected")};
  // Written as backend@selector, so this list names the LUID too, outside the selector fields.
  m.automaticAaRecoveryProfiles = {"native-d3d11@" + kLuidA};
  return m;
}

}  // namespace norva::launcher::test
