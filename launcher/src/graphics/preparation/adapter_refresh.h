// Adapter refresh before a launch: the stored selectors that name an adapter by its LUID, whether
// they must be checked again, the short rediscovery pass, and the clearing of the old calibration
// records when the adapters must be measured anew.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/time/clock.h"
#include "launcher/src/graphics/calibration/discovery_worker.h"
#include "launcher/src/graphics/model/graphics_backend.h"
#include "launcher/src/graphics/model/graphics_records.h"
#include "launcher/src/graphics/model/profile_key.h"
#include "launcher/src/state/launcher_state.h"
#include "shared/src/progress_window.h"

namespace norva::launcher {

inline constexpr std::string_view kStateAdapterRefresh = "adapter-refresh";
inline constexpr std::string_view kStateAdapterRefreshReady = "adapter-refresh-ready";
inline constexpr std::chrono::seconds kRevalidationPass{5};
inline constexpr std::string_view kRevalidationUnavailable =
    "graphics adapter revalidation unavailable; keeping the existing boot gate";

// What a new measurement must know about the identities the refresh could not settle.
struct AdapterRefreshPlan {
  ProfileKeySet staleIdentities;        // LUID gone, no replacement found
  ProfileKeySet unresolvedIdentities;   // adapter not matched unambiguously
  std::optional<uint8_t> manualEngine;  // 1 to 10, the player's own choice
  friend bool operator==(const AdapterRefreshPlan&, const AdapterRefreshPlan&) = default;
};

struct AdapterRefreshOutcome {
  struct Unchanged {
    friend bool operator==(const Unchanged&, const Unchanged&) = default;
  };
  // The marker's selected profile after the records were rewritten.
  struct Rebound {
    GraphicsBootProfile profile;
    friend bool operator==(const Rebound&, const Rebound&) = default;
  };
  struct Remeasure {
    AdapterRefreshPlan plan;
    friend bool operator==(const Remeasure&, const Remeasure&) = default;
  };
  std::variant<Unchanged, Rebound, Remeasure> value;
};

// One discovery run of the pass: the family it ran for and what it reported.
struct FamilyDiscovery {
  GraphicsBackend family = kBackendNativeD3d11;
  GraphicsDiscoveryOutcome outcome;
};

// native-direct2d is discovered through native-d3d11; every other backend is its own family.
GraphicsBackend refresh_family(GraphicsBackend backend);

// Keys (backend, selector) of the selected and qualified profiles whose selector holds a LUID.
ProfileKeySet collect_volatile_bindings(const GraphicsSetupMarker& marker);
bool needs_adapter_refresh(const GraphicsSetupMarker& marker, std::string_view build_id);
std::optional<GraphicsSetupMarker> marker_needing_adapter_refresh(std::optional<GraphicsSetupMarker> marker,
                                                                  std::string_view build_id);

using DiscoveryRunner = std::function<base::Result<GraphicsDiscoveryOutcome>(
    const std::filesystem::path&, const std::filesystem::path&, const InstalledBuild&, GraphicsBackend,
    const shared::ProgressWindowState&, base::MonotonicTime, std::chrono::milliseconds)>;

// Rediscovers each family of the marker's volatile identities (one run each, within a 5 s pass
// ending no later than `deadline`) and lets the rebinding decide. A run that cannot be made is
// reported on the standard error stream and left out.
base::Result<AdapterRefreshOutcome> revalidate_adapters(const std::filesystem::path& app_root,
                                                        const std::filesystem::path& data_folder,
                                                        const InstalledBuild& build, const GraphicsSetupMarker& marker,
                                                        const shared::ProgressWindowState& progress,
                                                        base::MonotonicTime deadline,
                                                        const DiscoveryRunner& discover = run_discovery_worker);

// Moves the marker through "adapter-refresh" (old calibration records deleted) to
// "adapter-refresh-ready"; `marker` is updated as written. A marker already ready is left alone.
base::Result<void> prepare_adapter_refresh(const std::filesystem::path& data_folder, GraphicsSetupMarker& marker);

// The profile when the engine package its backend needs is complete.
std::optional<GraphicsBootProfile> keep_profile_with_package(std::optional<GraphicsBootProfile> profile, bool angle,
                                                             bool native_d3d11, bool skia);

}  // namespace norva::launcher
