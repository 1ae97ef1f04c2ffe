// Rebinding the stored graphics records to the adapters' current LUIDs after a rediscovery, or
// the plan for measuring again when an adapter cannot be told apart or is gone.
#pragma once

#include <filesystem>
#include <span>

#include "base/error.h"
#include "launcher/src/graphics/model/graphics_records.h"
#include "launcher/src/graphics/preparation/adapter_refresh.h"

namespace norva::launcher {

inline constexpr std::string_view kRebindLostProfile = "graphics adapter rebinding lost the selected profile";
inline constexpr std::string_view kChoiceRebindFailed = "graphics automatic choice rebind unavailable: ";
inline constexpr std::string_view kAuditRebindFailed = "graphics selection audit rebind unavailable: ";

// `marker` is never changed; files are written only for a rebound answer: the setup marker
// (whose failure is returned), then the saved choice, the audit and the renderer summary
// (whose failures are only printed).
base::Result<AdapterRefreshOutcome> rebind_adapter_records(const std::filesystem::path& data_folder,
                                                           const GraphicsSetupMarker& marker,
                                                           std::span<const FamilyDiscovery> outcomes);

}  // namespace norva::launcher
