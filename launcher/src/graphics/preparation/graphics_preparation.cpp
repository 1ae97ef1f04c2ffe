/*
 * Works out which graphics profile a launch boots with, and hands it back together with any
 * progress window still open. One short-lived object runs the whole decision: it prepares the game
 * files, checks the package contract, takes in pending requests, then tries an adapter refresh, a
 * player's request or carried-over calibration, and finally the saved marker. The first route that
 * produces a result ends the run. The setup marker on disk links the routes, which is why it is
 * loaded anew in each of them and written before a recovered profile is returned. Slow or external
 * work goes through a table of steps that tests can replace.
 */
#include "launcher/src/graphics/preparation/graphics_preparation.h"

#include <algorithm>
#include <string>
#include <utility>

#include "diagnostics/src/startup.h"
#include "launcher/src/boot/boot_backend_environment.h"
#include "launcher/src/boot/engine_packages.h"
#include "launcher/src/boot/game_files.h"
#include "launcher/src/graphics/calibration/calibration_flow.h"
#include "launcher/src/graphics/calibration/calibration_reuse.h"
#include "launcher/src/graphics/calibration/graphics_cache.h"
#include "launcher/src/graphics/calibration/result_profiles.h"
#include "launcher/src/graphics/model/available_profiles.h"
#include "launcher/src/graphics/model/diagnostic_codes.h"
#include "launcher/src/graphics/model/profile_evidence.h"
#include "launcher/src/graphics/preparation/graphics_boot_contract.h"
#include "launcher/src/graphics/preparation/refresh_application.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/setup_marker_records.h"
#include "launcher/src/graphics/selection/automatic_choice.h"
#include "launcher/src/graphics/selection/graphics_deferred_resume.h"
#include "launcher/src/graphics/selection/recovery_profile.h"
#include "launcher/src/graphics/selection/renderer_request.h"
#include "launcher/src/graphics/selection/setup_marker_boot.h"
#include "platform/standard_output.h"
#include "shared/src/language.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRebindingMarkerUnavailable = "graphics adapter rebinding marker unavailable";
constexpr std::string_view kSoftwareAlreadyInterrupted =
    "[NRV-GFX-004] nenhum perfil grafico concluiu a primeira configuracao neste computador";
// Shown with the validating text when the profile is already known and no calibration runs.
constexpr uint8_t kValidatingPercent = 96;

enum class WindowKind { validating, refresh, resume, calibration };

// The validating window is the only one the player cannot close. Only a calibration opens with the
// prepare text; the others open with the resume text, which validating and refresh replace at
// once, refresh without a percentage because its length is not known in advance.
shared::ProgressWindow open_window(WindowKind kind) {
  const CalibrationTexts& texts = calibration_texts(shared::resolve_language());
  const bool closable = kind != WindowKind::validating;
  const CalibrationText first = kind == WindowKind::calibration ? CalibrationText::prepare : CalibrationText::resume;
  shared::ProgressWindow window = shared::start_progress_window("Tovrel", texts[first], closable);
  if (kind == WindowKind::validating)
    shared::set_progress_window_status(window, texts[CalibrationText::validate], kValidatingPercent);
  if (kind == WindowKind::refresh)
    shared::set_progress_window_status(window, texts[CalibrationText::validate], std::nullopt);
  return window;
}

GraphicsPreparation failed(base::Error error) { return {GraphicsPreparation::Failed{std::move(error)}}; }

// Whatever window is open goes before the error is handed back.
GraphicsPreparation failed(base::Error error, std::optional<shared::ProgressWindow>& window) {
  if (window) shared::close_progress_window(std::move(*window));
  // Moving out of an optional leaves it engaged, so without the reset it would still appear to
  // hold a window after that window was closed.
  window.reset();
  return failed(std::move(error));
}

// Ownership of the window passes to the caller, so a successful route leaves it open. An empty
// optional means none was opened.
GraphicsPreparation ready(GraphicsBootProfile profile, std::optional<shared::ProgressWindow> window) {
  return {GraphicsPreparation::Ready{std::move(profile), std::move(window)}};
}

// For failures that do not stop the launch. The result of the write is dropped on purpose, since
// there is nowhere else to report it.
void print_line(std::string_view prefix, const base::Error& error) {
  (void)platform::write_standard_error(std::string(prefix) + error.to_string() + "\n");
}

base::Result<void> write_marker(const fs::path& data_folder, const GraphicsSetupMarker& marker) {
  return write_setup_marker(data_folder / kSetupMarkerFile, marker);
}

// Collects what a recovery may not choose: the profiles the marker lists as interrupted, and the
// backends whose engine package is not installed. An interrupted entry that does not parse is
// skipped and so excludes nothing.
BootCandidateExclusions recovery_exclusions(const GraphicsSetupMarker& marker, EnginePackageFlags packages) {
  BootCandidateExclusions exclusions;
  for (const std::string& text : marker.interruptedApplicationProfiles)
    if (auto key = parse_profile_key(text)) exclusions.insert(std::move(*key));
  std::vector<GraphicsBackend> all;
  for (GraphicsBackend backend = 0; backend < kBackendCount; ++backend) all.push_back(backend);
  collect_unavailable_backends(all, packages, exclusions);
  return exclusions;
}

// Holds the state of a single launch. It keeps references to its constructor arguments, so they
// must outlive it, and run() is meant to be called once because its steps consume requests and
// fill the fields the later routes read.
class Preparation {
 public:
  Preparation(const fs::path& app_root, const fs::path& data_folder, const InstalledBuild& build,
              const GraphicsPreparationSteps& steps)
      : root_(app_root), data_(data_folder), build_(build), steps_(steps) {}

  GraphicsPreparation run() {
    if (auto prepared = prepare_game_files(root_, build_); !prepared) return failed(std::move(prepared.error()));
    // Taken after the game files are ready, so the time spent on them is not charged to the
    // calibration budget built from this value.
    start_ = steps_.now();
    // Both reasons are reset first, so a launch that fails before a route is chosen reports
    // unknown and not an earlier reason.
    diagnostics::update_startup_context([](diagnostics::StartupContext& context) {
      context.selectionReason = "unknown";
      context.softwareReason = "unknown";
    });
    if (auto contract = check_graphics_boot_contract(root_, build_); !contract)
      return failed(std::move(contract.error()));
    // The contract check also lets packages without a marker through; they leave here as Legacy,
    // before any request is consumed or any marker is read.
    if (!package_declares_calibration_v11(root_, build_.relativeDir)) {
      diagnostics::update_startup_context(
          [](diagnostics::StartupContext& context) { context.selectionReason = "legacy-default"; });
      return {GraphicsPreparation::Legacy{}};
    }
    // Determined once per launch; the later routes test their profiles against these flags instead
    // of looking at the disk again.
    packages_ = {angle_package_complete(root_, build_.relativeDir),
                 native_d3d11_package_complete(root_, build_.relativeDir),
                 skia_package_complete(root_, build_.relativeDir)};

    // The requests are taken in before any route is tried, and an error in reading one ends the
    // launch preparation instead of being treated as no request.
    auto review = steps_.consume_runtime_review(data_, build_.buildId);
    if (!review) return failed(std::move(review.error()));
    review_ = *review;
    auto recalibration = steps_.consume_recalibration(root_, data_, build_, packages_);
    if (!recalibration) return failed(std::move(recalibration.error()));
    recalibrate_ = recalibration->requested;
    // A requested recalibration brings its own key and skips both the reuse and the renderer
    // request. reused_ stays false and requested_ stays empty, so saved_choice_or_request() finds
    // nothing and choose_path() decides.
    if (recalibrate_) {
      key_ = recalibration->key;
    } else {
      key_ = steps_.probe_compatibility(root_, data_, build_);
      // Reuse needs the key just probed, and the same key later stamps the result of a
      // calibration.
      auto reused = reuse_calibration_for_build(data_, build_.buildId, key_);
      if (!reused) return failed(std::move(reused.error()));
      reused_ = *reused;
      auto requested = steps_.consume_renderer_request(data_, build_.buildId, packages_);
      if (!requested) return failed(std::move(requested.error()));
      requested_ = std::move(*requested);
    }

    // The order matters: a refresh may return a profile ahead of the player's request, or drop
    // that request, so it has to run before the request is looked at.
    if (auto refreshed = adapter_refresh()) return std::move(*refreshed);
    if (auto chosen = saved_choice_or_request()) return std::move(*chosen);
    return choose_path();
  }

 private:
  bool package_present(const GraphicsBootProfile& profile) const {
    return backend_package_available(profile.backend, packages_);
  }

  // Adapters whose LUID may have changed; none when the preparation goes on as without a refresh.
  std::optional<GraphicsPreparation> adapter_refresh() {
    // No marker to refresh is the ordinary case and costs no window.
    auto marker = steps_.marker_needing_adapter_refresh(load_setup_marker(data_), build_.buildId);
    if (!marker) return std::nullopt;
    std::optional<shared::ProgressWindow> window = open_window(WindowKind::refresh);
    // Measured from the preparation's start, so the refresh and its re-measurement share one budget.
    const CalibrationBudget budget = make_calibration_budget(start_);
    auto outcome = steps_.revalidate_adapters(root_, data_, build_, *marker, *window->state, budget.hardDeadline);
    if (!outcome) return failed(std::move(outcome.error()), window);

    // The measurements no longer hold. The old state is cleared before calibrating, and the result
    // is stamped before the refresh plan is applied to it; a failure at any of these points closes
    // the window and ends the preparation. The profile returned is the one the plan yields, which
    // need not be the calibrated one.
    if (auto* remeasure = std::get_if<AdapterRefreshOutcome::Remeasure>(&outcome->value)) {
      if (auto cleared = steps_.prepare_adapter_refresh(data_, *marker); !cleared)
        return failed(std::move(cleared.error()), window);
      diagnostics::set_startup_selection_calibration();
      auto calibrated = steps_.calibration_flow(root_, data_, build_, *window, budget);
      if (!calibrated) return failed(std::move(calibrated.error()), window);
      if (auto stamped = reuse_automatic_choice_stamp(data_, build_.buildId, key_); !stamped)
        return failed(std::move(stamped.error()), window);
      auto applied = steps_.apply_adapter_refresh(data_, build_.buildId, *calibrated, remeasure->plan, packages_);
      if (!applied) return failed(std::move(applied.error()), window);
      return ready(std::move(*applied), std::move(window));
    }
    if (auto* rebound = std::get_if<AdapterRefreshOutcome::Rebound>(&outcome->value)) {
      // Read again from disk because the copy held above was loaded before the revalidation ran.
      // Without a readable marker the interruption check below could not be made, so this is an
      // error.
      auto reloaded = load_setup_marker(data_);
      if (!reloaded) return failed(base::Error(std::string(kRebindingMarkerUnavailable)), window);
      // The rebound profile is used only if it is not marked as interrupted and its engine package
      // is still installed. Otherwise control falls through to the close below and run() goes on
      // to the next routes.
      if (!is_interrupted_profile(*reloaded, rebound->profile) && package_present(rebound->profile)) {
        diagnostics::set_startup_selection_from_mode(reloaded->selectionMode);
        return ready(std::move(rebound->profile), std::move(window));
      }
      // The player's request is dropped for this launch, as if none had been applied.
      requested_.reset();
    }
    // Reached when no profile came out of the refresh. The next route opens its own window if it
    // needs one, so this one must not stay open beside it.
    shared::close_progress_window(std::move(*window));
    return std::nullopt;
  }

  // The calibration carried over from another build, or the player's request.
  std::optional<GraphicsPreparation> saved_choice_or_request() {
    // The player's request comes before the carried-over calibration, and needs no marker.
    if (requested_) {
      diagnostics::set_startup_selection_manual();
      return ready(std::move(*requested_), open_window(WindowKind::validating));
    }
    if (!reused_) return std::nullopt;
    auto marker = load_setup_marker(data_);
    if (!marker) return std::nullopt;
    // A saved profile whose package is gone comes back empty. That is no error: the launch moves
    // on to choose_path(), which can recover or calibrate.
    auto saved = keep_profile_with_package(saved_boot_profile(*marker, build_.buildId), packages_.angle,
                                           packages_.native_d3d11, packages_.skia_gpu);
    if (!saved) return std::nullopt;
    diagnostics::set_startup_selection_saved_profile();
    return ready(std::move(*saved), open_window(WindowKind::validating));
  }

  // The path for what is left: the review's route, a deferred retry, the settled profile, a
  // recovery or a calibration.
  GraphicsPreparation choose_path() {
    // A recalibration request bypasses the review and the deferred retry. With no marker left
    // there is nothing to settle, so it calibrates; with one, the marker's state decides.
    if (recalibrate_) {
      auto marker = load_setup_marker(data_);
      if (!marker) return calibrate();
      return settled_or_recovery(std::move(*marker));
    }
    // The review needs both a marker and a recovery profile to take effect. If either is missing,
    // the launch continues as though no review had been asked for.
    if (review_) {
      if (auto marker = load_setup_marker(data_)) {
        if (auto profile = find_automatic_recovery_profile(*marker, build_.buildId, packages_)) {
          diagnostics::set_startup_selection_recovery();
          return ready(std::move(*profile), open_window(WindowKind::validating));
        }
      }
    }
    auto marker = load_setup_marker(data_);
    if (!marker) return calibrate();
    // Tested before the settled route, which would otherwise accept the stored profile and the
    // retry would not happen.
    if (steps_.should_resume_deferred(data_, *marker, build_.buildId, packages_)) return resume_deferred(*marker);
    return settled_or_recovery(std::move(*marker));
  }

  // The one retry of a first calibration that was cut short.
  GraphicsPreparation resume_deferred(const GraphicsSetupMarker& marker) {
    // Nothing in this route fails the launch, because the marker already offers a profile to fall
    // back on. Errors are only printed, and a profile is returned in every case.
    shared::ProgressWindow window = open_window(WindowKind::resume);
    diagnostics::set_startup_selection_calibration();
    auto calibrated = steps_.run_calibration(root_, data_, build_, window);
    std::optional<GraphicsBootProfile> profile;
    if (calibrated) {
      profile = std::move(*calibrated);
    } else {
      print_line("deferred graphics retry unavailable: ", calibrated.error());
      // The calibration may have changed the marker file before it failed, so the copy loaded
      // earlier is written back. The fallback below reads that copy and works even if the write
      // fails.
      if (auto restored = write_marker(data_, marker); !restored)
        print_line("previous software receipt could not be restored: ", restored.error());
      profile = saved_boot_profile(marker, build_.buildId);
      // Only a marker holding a software profile is resumed; should it not parse, software anyway.
      if (!profile) profile = software_fallback_profile(packages_.native_d3d11);
    }
    // Runs after a failed retry as well as a successful one. Unlike in calibrate(), a failure here
    // is printed and the launch goes on.
    if (auto stamped = reuse_automatic_choice_stamp(data_, build_.buildId, key_); !stamped)
      print_line("deferred graphics cache receipt unavailable: ", stamped.error());
    return ready(std::move(*profile), std::move(window));
  }

  // The settled profile as it stands, or a recovery for an unsettled selection.
  GraphicsPreparation settled_or_recovery(GraphicsSetupMarker marker) {
    // A selection that needs no recovery still has to yield a profile, be in a reusable state and
    // have its package installed. If one of the three is missing, the saved choice is given up and
    // a fresh calibration runs.
    if (!selection_needs_recovery(marker, build_.buildId)) {
      auto saved = saved_boot_profile(marker, build_.buildId);
      if (!saved || !is_reusable_selection_state(marker, *saved) || !package_present(*saved)) return calibrate();
      // The inconclusive profile is still used, but the marker gets a diagnostic code first. The
      // write has to succeed before the profile is returned.
      if (marker.selectionState == "inconclusive") {
        add_diagnostic_code(marker.diagnosticCodes, "NRV-GFX-208");
        if (auto written = write_marker(data_, marker); !written) return failed(std::move(written.error()));
      }
      diagnostics::set_startup_selection_saved_profile();
      // No window was opened on this path, so the caller receives an empty optional.
      return ready(std::move(*saved), std::nullopt);
    }

    diagnostics::set_startup_selection_recovery();
    if (marker.pendingApplicationProfile) {
      // A profile still pending means the launcher died during its boot (a deferred or cancelled
      // boot clears it). A hardware profile counts as interrupted, or the same one would be chosen
      // forever; software, the last resort, is only cleared: the dead launcher says nothing
      // against it, and listing it would refuse every later launch.
      std::string pending = std::move(*marker.pendingApplicationProfile);
      // The move above empties the string but leaves the optional engaged; without the reset the
      // marker would be written with a profile still pending.
      marker.pendingApplicationProfile.reset();
      // With pending profile P and an empty list, the list becomes [P]. If it already holds P it
      // stays [P], so repeated deaths do not make it grow.
      if (pending != kSoftwareProfileKey && std::ranges::find(marker.interruptedApplicationProfiles, pending) ==
                                                marker.interruptedApplicationProfiles.end())
        marker.interruptedApplicationProfiles.push_back(std::move(pending));
      // Written before a new profile is sought, so the interruption is kept on disk even if the
      // search below ends in an error.
      if (auto written = write_marker(data_, marker); !written) return failed(std::move(written.error()));
    }
    // The exclusions are built from the updated marker, so a hardware profile added just above is
    // already among them.
    auto profile = recovery_boot_profile(marker, build_.buildId, recovery_exclusions(marker, packages_));
    if (!profile) {
      // No candidate is left. Software is the last resort, unless the marker already lists it as
      // interrupted, in which case the launch is refused. Example: hardware profile P is the only
      // candidate and was pending, so it is now excluded and software is returned; had software
      // been listed too, this would be the error.
      if (contains_software_entry(marker.interruptedApplicationProfiles))
        return failed(base::Error(std::string(kSoftwareAlreadyInterrupted)));
      profile = software_fallback_profile(packages_.native_d3d11);
    }
    // The marker must name the chosen profile on disk before the caller gets it; if the write
    // fails, no profile is handed out.
    apply_profile_to_setup_marker(marker, *profile);
    if (auto written = write_marker(data_, marker); !written) return failed(std::move(written.error()));
    return ready(std::move(*profile), open_window(WindowKind::validating));
  }

  // A fresh calibration.
  GraphicsPreparation calibrate() {
    // Held in an optional so that failed() can close it on either error path. On success the same
    // window moves on to the caller.
    std::optional<shared::ProgressWindow> window = open_window(WindowKind::calibration);
    diagnostics::set_startup_selection_calibration();
    auto calibrated = steps_.run_calibration(root_, data_, build_, *window);
    if (!calibrated) return failed(std::move(calibrated.error()), window);
    // Stamps the new result with the key from run(), for later reuse. Here a failed stamp ends the
    // preparation, although the calibration itself succeeded.
    if (auto stamped = reuse_automatic_choice_stamp(data_, build_.buildId, key_); !stamped)
      return failed(std::move(stamped.error()), window);
    return ready(std::move(*calibrated), std::move(window));
  }

  const fs::path& root_;
  const fs::path& data_;
  const InstalledBuild& build_;
  const GraphicsPreparationSteps& steps_;

  // The start of the time budget shared by a refresh and its re-measurement.
  base::MonotonicTime start_{};
  EnginePackageFlags packages_;
  bool review_ = false;
  bool recalibrate_ = false;
  bool reused_ = false;
  // Comes from the recalibration request or else from the compatibility probe, and is passed on
  // unchanged, even when empty.
  std::optional<Key> key_;
  // The player's request. It is moved out when used and reset when a rebound profile turns out to
  // be unusable.
  std::optional<GraphicsBootProfile> requested_;
};

}  // namespace

// The table used outside tests. It is a function-local static, built on the first call and shared
// by later ones, so the reference returned stays valid for the life of the program's statics.
const GraphicsPreparationSteps& default_graphics_preparation_steps() {
  static const GraphicsPreparationSteps steps{
      .consume_runtime_review = consume_runtime_review_request,
      .consume_recalibration = consume_recalibration_request,
      .probe_compatibility = probe_graphics_compatibility,
      .consume_renderer_request = consume_renderer_request,
      .marker_needing_adapter_refresh = marker_needing_adapter_refresh,
      .revalidate_adapters =
          [](const fs::path& app_root, const fs::path& data_folder, const InstalledBuild& build,
             const GraphicsSetupMarker& marker, const shared::ProgressWindowState& progress,
             base::MonotonicTime deadline) {
            return revalidate_adapters(app_root, data_folder, build, marker, progress, deadline);
          },
      .prepare_adapter_refresh = prepare_adapter_refresh,
      .apply_adapter_refresh =
          [](const fs::path& data_folder, std::string_view build_id, const GraphicsBootProfile& calibrated,
             const AdapterRefreshPlan& plan, EnginePackageFlags packages) {
            // The step takes the package flags as one value, while the function behind it wants
            // three separate arguments; their order here has to match its parameters.
            return apply_adapter_refresh(data_folder, build_id, calibrated, plan, packages.angle, packages.native_d3d11,
                                         packages.skia_gpu);
          },
      .calibration_flow =
          [](const fs::path& app_root, const fs::path& data_folder, const InstalledBuild& build,
             shared::ProgressWindow& window, const CalibrationBudget& budget) {
            return graphics_calibration_flow(app_root, data_folder, build, window, budget);
          },
      .run_calibration =
          [](const fs::path& app_root, const fs::path& data_folder, const InstalledBuild& build,
             shared::ProgressWindow& window) { return run_graphics_calibration(app_root, data_folder, build, window); },
      .should_resume_deferred = should_resume_deferred_calibration,
      .now = base::monotonic_now,
  };
  return steps;
}

#ifdef NORVA_TESTING
// Lets a test replace every step, the clock included, while the decision itself stays the same
// code. The steps must outlive the call.
GraphicsPreparation prepare_graphics_for_launch(const fs::path& app_root, const fs::path& graphics_dir,
                                                const InstalledBuild& build, const GraphicsPreparationSteps& steps) {
  return Preparation(app_root, graphics_dir, build, steps).run();
}
#endif

// Runs the same decision with the default steps. The object is a temporary, so no state carries
// over in memory from one launch to the next.
GraphicsPreparation prepare_graphics_for_launch(const fs::path& app_root, const fs::path& graphics_dir,
                                                const InstalledBuild& build) {
  return Preparation(app_root, graphics_dir, build, default_graphics_preparation_steps()).run();
}

}  // namespace norva::launcher
