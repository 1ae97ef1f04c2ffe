// Rules over the setup marker's evidence: qualified profiles, profile keys,
// audit candidates, bindings, saved choices and build ids.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/src/graphics/model/graphics_backend.h"
#include "launcher/src/graphics/model/graphics_records.h"
#include "launcher/src/graphics/model/profile_key.h"

namespace norva::launcher {

inline constexpr std::string_view kSoftwareFallbackCode = "NRV-GFX-206";
inline constexpr std::string_view kRouteCurrent = "current-route";
inline constexpr std::string_view kRouteApplicationRevalidation = "application-revalidation";

bool is_valid_profile_evidence(const GraphicsCalibratedProfileEvidence& evidence);
std::optional<GraphicsBootProfile> boot_profile_from_evidence(const GraphicsCalibratedProfileEvidence& evidence);
// Whether a marker's profile key text names the boot profile.
bool profile_key_matches(std::string_view key, const GraphicsBootProfile& profile);
bool functional_profile_matches_route(GraphicsBackend backend, const std::optional<std::string>& selector,
                                      std::string_view route, const GraphicsFunctionalProfile& profile);

// The first user-selectable, valid entry of the profile's backend, selector and kind.
const GraphicsCalibratedProfileEvidence* find_profile_evidence(
    std::span<const GraphicsCalibratedProfileEvidence> profiles, const GraphicsBootProfile& profile);

bool functional_profile_has_selectable_evidence(std::span<const GraphicsCalibratedProfileEvidence> profiles,
                                                const GraphicsFunctionalProfile& functional);
bool bindings_contain_selector(std::span<const SavedBinding> bindings, std::string_view selector);
// The bindings of the device key, byte for byte, in list order.
std::vector<const SavedBinding*> collect_records_with_key(std::span<const SavedBinding> bindings,
                                                          std::string_view device_key);
bool contains_software_entry(std::span<const std::string> keys);
// Some entry does not parse as a profile key ("software" does not).
bool has_invalid_profile_key(std::span<const std::string> keys);
bool has_invalid_build_id(std::span<const std::string> build_ids);
bool evidence_contains_adapter(std::span<const GraphicsCalibratedProfileEvidence> profiles, GraphicsBackend backend,
                               const std::optional<std::string>& selector);
bool codes_include_software_fallback(std::span<const std::string> codes);
bool build_ids_contain(std::span<const std::string> build_ids, std::string_view build_id);
// Some entry other than "software" does not parse as a profile key.
bool has_invalid_hardware_profile_key(std::span<const std::string> keys);
bool qualified_profiles_invalid_or_duplicate(std::span<const GraphicsCalibratedProfileEvidence> profiles);
const GraphicsCandidateAudit* find_audit_by_adapter_key(std::span<const GraphicsCandidateAudit> candidates,
                                                        std::string_view backend, std::string_view adapter_key);
const SavedBinding* find_binding_for_functional_profile(std::span<const SavedBinding> bindings,
                                                        const GraphicsFunctionalProfile& functional);
// The first boot profile that the saved choice names and the marker still supports.
const GraphicsBootProfile* find_saved_choice_profile(std::span<const GraphicsBootProfile> profiles,
                                                     const SavedChoice& choice, const GraphicsSetupMarker& marker);
const GraphicsCalibratedProfileEvidence* find_baseline_evidence_for_profile(
    std::span<const GraphicsCalibratedProfileEvidence> profiles, const GraphicsBootProfile& profile,
    std::string_view selector);

}  // namespace norva::launcher
