/*
 * Forwards each graphics question of the boot to the replaceable function held in BootGraphics and
 * supplies a neutral answer when that function is empty. The test comes before each call because
 * calling an empty std::function throws std::bad_function_call. Arguments and results pass through
 * unchanged, so an error from an installed function reaches the boot as it is. The software
 * profile is the one neutral answer that is a real profile, and it is built by the retry code. A
 * separate helper filters the reason of a stage record against a fixed list.
 */
#include "launcher/src/boot/boot_graphics.h"

#include <array>

#include "launcher/src/boot/boot_retry.h"

namespace norva::launcher {

using Root = BootGraphics::Root;
using Profile = BootGraphics::Profile;

base::Result<void> BootGraphicsCalls::check_graphics_boot_contract(Root package_root,
                                                                   const InstalledBuild& build) const {
  // An empty function counts as a passed check; a failure can only come from an installed one.
  if (!g_.check_graphics_boot_contract) return {};
  return g_.check_graphics_boot_contract(package_root, build);
}

std::optional<GraphicsBootProfile> BootGraphicsCalls::read_boot_compatibility_marker(Root launcher_root,
                                                                                     std::string_view build_id) const {
  if (!g_.read_boot_compatibility_marker) return std::nullopt;
  return g_.read_boot_compatibility_marker(launcher_root, build_id);
}

void BootGraphicsCalls::remove_compatibility_marker(Root launcher_root) const {
  if (g_.remove_compatibility_marker) g_.remove_compatibility_marker(launcher_root);
}

std::optional<BootSetupMarker> BootGraphicsCalls::load_setup_marker(Root launcher_root) const {
  if (!g_.load_setup_marker) return std::nullopt;
  return g_.load_setup_marker(launcher_root);
}

bool BootGraphicsCalls::profile_key_matches(std::string_view key, Profile profile) const {
  // An empty function means no match: && stops before the call, so the answer is false and nothing
  // is thrown.
  return g_.profile_key_matches && g_.profile_key_matches(key, profile);
}

std::string BootGraphicsCalls::format_calibration_summary(Root launcher_root, Profile profile) const {
  if (!g_.format_calibration_summary) return {};
  return g_.format_calibration_summary(launcher_root, profile);
}

base::Result<void> BootGraphicsCalls::record_pending_application(Root launcher_root, std::string_view build_id,
                                                                 Profile profile) const {
  // Success without a record: the caller cannot tell from this result whether anything was
  // written.
  if (!g_.record_pending_application) return {};
  return g_.record_pending_application(launcher_root, build_id, profile);
}

base::Result<void> BootGraphicsCalls::clear_pending_application_profile(Root launcher_root, std::string_view build_id,
                                                                        Profile profile) const {
  if (!g_.clear_pending_application_profile) return {};
  return g_.clear_pending_application_profile(launcher_root, build_id, profile);
}

void BootGraphicsCalls::record_application_failure(Root launcher_root, std::string_view build_id, Profile profile,
                                                   std::string_view code) const {
  if (g_.record_application_failure) g_.record_application_failure(launcher_root, build_id, profile, code);
}

base::Result<std::optional<GraphicsBootProfile>> BootGraphicsCalls::plan_aa_recovery_attempt(
    Root launcher_root, std::string_view build_id, Profile profile,
    std::span<const ClientBootStageRecord> records) const {
  // A success that holds no plan. Callers have three outcomes to keep apart: an error, no recovery
  // step, and a profile to try.
  if (!g_.plan_aa_recovery_attempt) return std::optional<GraphicsBootProfile>();
  return g_.plan_aa_recovery_attempt(launcher_root, build_id, profile, records);
}

std::optional<std::string> BootGraphicsCalls::diagnostic_code_for_stage(const ClientBootStageRecord& record) const {
  if (!g_.diagnostic_code_for_stage) return std::nullopt;
  return g_.diagnostic_code_for_stage(record);
}

std::optional<GraphicsBootProfile> BootGraphicsCalls::next_automatic_profile_after_failure(
    Root launcher_root, std::string_view build_id, const FailedRoutes& failed, bool angle, bool native, bool skia,
    bool calibration_v11) const {
  // No further hardware route. Where plan_retry asks for a route, it takes this answer as the
  // signal to move to the software profile.
  if (!g_.next_automatic_profile_after_failure) return std::nullopt;
  return g_.next_automatic_profile_after_failure(launcher_root, build_id, failed, angle, native, skia, calibration_v11);
}

GraphicsBootProfile BootGraphicsCalls::software_fallback_profile(bool native_d3d11_complete) const {
  // The return type is not optional, so "nothing" is no possible answer. software_profile gives
  // one antialiasing sample, with the native Direct2D backend when the flag is true and DX12
  // otherwise.
  if (!g_.software_fallback_profile) return software_profile(native_d3d11_complete);
  return g_.software_fallback_profile(native_d3d11_complete);
}

base::Result<void> BootGraphicsCalls::write_compatibility_marker(Root launcher_root, std::string_view build_id,
                                                                 Profile profile) const {
  if (!g_.write_compatibility_marker) return {};
  return g_.write_compatibility_marker(launcher_root, build_id, profile);
}

void BootGraphicsCalls::record_confirmed_graphics_boot(Root launcher_root, std::string_view build_id,
                                                       Profile profile) const {
  if (g_.record_confirmed_graphics_boot) g_.record_confirmed_graphics_boot(launcher_root, build_id, profile);
}

std::optional<GraphicsBootProfile> BootGraphicsCalls::saved_boot_profile(const BootSetupMarker& marker,
                                                                         std::string_view build_id) const {
  if (!g_.saved_boot_profile) return std::nullopt;
  return g_.saved_boot_profile(marker, build_id);
}

bool BootGraphicsCalls::is_reusable_selection_state(const BootSetupMarker& marker, Profile profile) const {
  return g_.is_reusable_selection_state && g_.is_reusable_selection_state(marker, profile);
}

// Compares the whole text: "boot-deadline" is returned, while "Boot-Deadline" or a longer text
// around it gives nothing. The result is a copy and does not depend on the record's lifetime.
std::optional<std::string> known_boot_failure_reason(const ClientBootStageRecord& record) {
  static constexpr std::array<std::string_view, 5> kKnown = {"boot-deadline", "ui-unresponsive", "context-unstable",
                                                             "presentation-burst", "preparation-timeout"};
  // The optional must be tested before the loop dereferences it.
  if (!record.reason) return std::nullopt;
  for (std::string_view known : kKnown) {
    if (*record.reason == known) return *record.reason;
  }
  return std::nullopt;
}

}  // namespace norva::launcher
