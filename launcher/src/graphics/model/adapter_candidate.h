// The adapters a discovery worker reports, their device bindings, and the
// saved bindings made from them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/record.h"
#include "launcher/src/graphics/model/graphics_backend.h"
#include "launcher/src/graphics/model/graphics_records.h"

namespace norva::launcher {

inline constexpr size_t kMaxAdapterBindings = 160;

// Identity data of an adapter's device; never written by the launcher.
struct DeviceBinding {
  std::string deviceInstance;
  std::string driverVersion;
  std::string hardware;
  friend bool operator==(const DeviceBinding&, const DeviceBinding&) = default;
};
NORVA_RECORD(DeviceBinding, deviceInstance, driverVersion, hardware);

// One adapter offered by one backend; never written by the launcher.
struct GraphicsAdapterCandidate {
  std::string selector;
  std::string label;
  std::string details;
  std::string kind;
  bool hardwareAdapter = false;
  std::optional<DeviceBinding> deviceBinding;
  friend bool operator==(const GraphicsAdapterCandidate&, const GraphicsAdapterCandidate&) = default;
};
NORVA_RECORD(GraphicsAdapterCandidate, selector, label, details, kind, hardwareAdapter, deviceBinding);
// The array form may leave the binding off.
NORVA_RECORD_DEFAULTED(GraphicsAdapterCandidate, deviceBinding);

// The `adapters` value of a discovery report: a JSON array of candidates.
base::Result<std::vector<GraphicsAdapterCandidate>> parse_adapter_candidate(std::string_view text);
// A candidate's `deviceBinding` value: null gives none.
base::Result<std::optional<DeviceBinding>> parse_device_binding(std::string_view text);

bool is_valid_device_binding(const DeviceBinding& binding);
// The binding of a native-d3d11, native-direct2d or native-skia-gpu adapter
// whose selector has its backend's LUID form and whose device binding is valid.
std::optional<SavedBinding> make_adapter_binding(GraphicsBackend backend, const GraphicsAdapterCandidate& candidate);
bool adapter_bindings_are_valid(std::span<const SavedBinding> bindings);
bool adapter_candidates_are_valid(std::span<const GraphicsAdapterCandidate> candidates);

}  // namespace norva::launcher
