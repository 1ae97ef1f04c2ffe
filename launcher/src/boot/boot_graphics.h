// What the boot asks of the graphics records, calibration and selection. Each operation is a
// replaceable function; one left empty answers as a build without the calibration contract needs:
// nothing found, nothing to record, success.
#pragma once

#include <filesystem>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "launcher/src/boot/boot_backend_environment.h"
#include "launcher/src/boot/boot_stage_log.h"
#include "launcher/src/boot/graphics_boot_profile.h"
#include "launcher/src/state/launcher_state.h"

namespace norva::launcher {

// The fields of one qualified profile of "graphics-setup.json" that the boot reads.
struct BootQualifiedProfile {
  // Text form of the backend; inconclusive_baseline compares it with backend_name() of the current
  // profile, so the spelling must match exactly.
  std::string backend;
  // Empty when the profile names no adapter. Such a profile cannot match in inconclusive_baseline,
  // which requires both a selector and a kind in the current profile.
  std::optional<std::string> adapterSelector;
  std::optional<std::string> adapterKind;
  // Compared with exactly 0 by inconclusive_baseline: a profile at 0.01 no longer counts as
  // inconclusive.
  double confidence = 0;
  // Either this flag or baseline1xEligible being true rules the profile out as an inconclusive
  // baseline.
  bool userSelectable = false;
  bool baseline1xEligible = false;
};

// The fields of "graphics-setup.json" that the boot reads.
struct BootSetupMarker {
  // Ties the marker to a build. attempt_budget and inconclusive_baseline set the marker's data
  // aside when this differs from the build being booted.
  std::string selectedBuildId;
  // Plain text, compared as it stands: inconclusive_baseline needs exactly "inconclusive".
  std::string selectionState;
  // Once true, the baseline is no longer treated as inconclusive, whatever selectionState says.
  bool applicationConfirmed = false;
  std::vector<std::string> automaticAaRecoveryProfiles;
  // Their number scales attempt_budget: 3 profiles give 7 * 3 + 2 = 23, and an empty list is
  // counted as one profile, giving 9.
  std::vector<BootQualifiedProfile> qualifiedProfiles;
  // The saved selection, and whether it is settled, for the profile of a rollback boot.
  std::string selectedBackend{};
  std::optional<std::string> selectedAdapterSelector{};
  std::optional<std::string> selectedAdapterKind{};
  uint32_t selectedAaSamples = 0;
  bool softwareRenderer = false;
  std::optional<std::string> pendingApplicationProfile{};
  std::vector<std::string> interruptedApplicationProfiles{};
};

// Hardware routes that failed in one boot: (adapter selector, backend).
using FailedRoutes = std::set<std::pair<std::optional<std::string>, GraphicsBackend>>;

// A plain set of functions, with no state of its own. Build ids, keys and codes arrive as string
// views, and paths and profiles as references, so a function that keeps one past the call must
// copy it.
struct BootGraphics {
  using Root = const std::filesystem::path&;
  using Profile = const GraphicsBootProfile&;

  // Takes the package root, while the functions below that need a folder take the launcher root.
  std::function<base::Result<void>(Root package_root, const InstalledBuild&)> check_graphics_boot_contract;
  std::function<std::optional<GraphicsBootProfile>(Root launcher_root, std::string_view build_id)>
      read_boot_compatibility_marker;
  // Returns nothing, so the boot has no result to test after a removal. plan_retry also calls it
  // when a hardware route fails the render gate, whether or not the boot started from the marker.
  std::function<void(Root launcher_root)> remove_compatibility_marker;
  std::function<std::optional<BootSetupMarker>(Root launcher_root)> load_setup_marker;
  std::function<bool(std::string_view key, Profile)> profile_key_matches;
  std::function<std::string(Root launcher_root, Profile)> format_calibration_summary;
  std::function<base::Result<void>(Root launcher_root, std::string_view build_id, Profile)> record_pending_application;
  std::function<base::Result<void>(Root launcher_root, std::string_view build_id, Profile)>
      clear_pending_application_profile;
  std::function<void(Root launcher_root, std::string_view build_id, Profile, std::string_view code)>
      record_application_failure;
  // The stage records are borrowed as a span and must be copied if they are needed after the call.
  std::function<base::Result<std::optional<GraphicsBootProfile>>(Root launcher_root, std::string_view build_id, Profile,
                                                                 std::span<const ClientBootStageRecord>)>
      plan_aa_recovery_attempt;
  std::function<std::optional<std::string>(const ClientBootStageRecord&)> diagnostic_code_for_stage;
  // plan_retry enters the route that just failed into the set before asking, unless the attempt
  // ran in software. The adjacent bools are easily swapped without a compile error: the order is
  // angle, native, skia, as in attempt_budget.
  std::function<std::optional<GraphicsBootProfile>(Root launcher_root, std::string_view build_id, const FailedRoutes&,
                                                   bool angle, bool native, bool skia, bool calibration_v11)>
      next_automatic_profile_after_failure;
  std::function<base::Result<void>(Root launcher_root, std::string_view build_id, Profile)> write_compatibility_marker;
  // Must give a whole profile, since the result replaces the current one without a test.
  std::function<GraphicsBootProfile(bool native_d3d11_complete)> software_fallback_profile;
  std::function<void(Root launcher_root, std::string_view build_id, Profile)> record_confirmed_graphics_boot;
  std::function<std::optional<GraphicsBootProfile>(const BootSetupMarker&, std::string_view build_id)>
      saved_boot_profile;
  std::function<bool(const BootSetupMarker&, Profile)> is_reusable_selection_state;
};

// The calls the boot makes, each falling back to the neutral answer when the function is empty.
class BootGraphicsCalls {
 public:
  // Keeps a reference and copies nothing: the BootGraphics must outlive this object, and a
  // temporary passed here would leave g_ dangling once the statement ends.
  explicit BootGraphicsCalls(const BootGraphics& g) : g_(g) {}
  base::Result<void> check_graphics_boot_contract(BootGraphics::Root package_root, const InstalledBuild& build) const;
  std::optional<GraphicsBootProfile> read_boot_compatibility_marker(BootGraphics::Root launcher_root,
                                                                    std::string_view build_id) const;
  void remove_compatibility_marker(BootGraphics::Root launcher_root) const;
  std::optional<BootSetupMarker> load_setup_marker(BootGraphics::Root launcher_root) const;
  bool profile_key_matches(std::string_view key, BootGraphics::Profile profile) const;
  std::string format_calibration_summary(BootGraphics::Root launcher_root, BootGraphics::Profile profile) const;
  base::Result<void> record_pending_application(BootGraphics::Root launcher_root, std::string_view build_id,
                                                BootGraphics::Profile profile) const;
  base::Result<void> clear_pending_application_profile(BootGraphics::Root launcher_root, std::string_view build_id,
                                                       BootGraphics::Profile profile) const;
  void record_application_failure(BootGraphics::Root launcher_root, std::string_view build_id,
                                  BootGraphics::Profile profile, std::string_view code) const;
  base::Result<std::optional<GraphicsBootProfile>> plan_aa_recovery_attempt(
      BootGraphics::Root launcher_root, std::string_view build_id, BootGraphics::Profile profile,
      std::span<const ClientBootStageRecord> records) const;
  std::optional<std::string> diagnostic_code_for_stage(const ClientBootStageRecord& record) const;
  std::optional<GraphicsBootProfile> next_automatic_profile_after_failure(BootGraphics::Root launcher_root,
                                                                          std::string_view build_id,
                                                                          const FailedRoutes& failed, bool angle,
                                                                          bool native, bool skia,
                                                                          bool calibration_v11) const;
  GraphicsBootProfile software_fallback_profile(bool native_d3d11_complete) const;
  base::Result<void> write_compatibility_marker(BootGraphics::Root launcher_root, std::string_view build_id,
                                                BootGraphics::Profile profile) const;
  void record_confirmed_graphics_boot(BootGraphics::Root launcher_root, std::string_view build_id,
                                      BootGraphics::Profile profile) const;
  std::optional<GraphicsBootProfile> saved_boot_profile(const BootSetupMarker& marker, std::string_view build_id) const;
  bool is_reusable_selection_state(const BootSetupMarker& marker, BootGraphics::Profile profile) const;

 private:
  // Read at each call, so a function replaced in the BootGraphics afterwards takes effect on the
  // next call. A reference member also means that objects of this class cannot be assigned.
  const BootGraphics& g_;
};

// The stage record's reason when it is one the graphics selection knows.
std::optional<std::string> known_boot_failure_reason(const ClientBootStageRecord& record);

}  // namespace norva::launcher
