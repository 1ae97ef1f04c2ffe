/*
 * Turns a waiting renderer request into a changed setup marker and the profile to boot. Screening
 * hands over the request and the marker together, the request is resolved against the marker's
 * selectable profiles, and the outcome is then stored in several files one after another. These
 * writes are not one transaction: an error returns at once and leaves the earlier ones on disk.
 */
#include "launcher/src/graphics/selection/renderer_request.h"

#include "launcher/src/graphics/records/client_requests.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/renderer_notice.h"
#include "launcher/src/graphics/records/renderer_preference.h"
#include "launcher/src/graphics/records/setup_marker_records.h"
#include "launcher/src/graphics/selection/automatic_choice.h"
#include "launcher/src/graphics/selection/selection_evaluation.h"
#include "launcher/src/graphics/selection/setup_marker_boot.h"

namespace norva::launcher {

base::Result<std::optional<GraphicsBootProfile>> consume_renderer_request(const std::filesystem::path& data_folder,
                                                                          std::string_view build_id,
                                                                          EnginePackageFlags packages) {
  using Outcome = std::optional<GraphicsBootProfile>;
  // The reader discards an unusable request, one without a usable marker and one outside the contract.
  auto screened = screen_renderer_request(data_folder, build_id);
  if (!screened) return std::unexpected(std::move(screened.error()));
  if (!*screened) return Outcome();
  const GraphicsRendererRequest& request = (*screened)->request;
  GraphicsSetupMarker& marker = (*screened)->marker;

  // Collected while the marker still holds its old applicationConfirmed, which the filter reads;
  // it is cleared further down.
  const std::vector<GraphicsBootProfile> selectable = collect_selectable_profiles(marker, packages);
  // Loaded for a manual request too, since the choice is saved below whichever mode was asked for.
  const std::optional<AutomaticChoice> automatic = load_saved_choice(data_folder, marker, selectable);
  Outcome profile;
  if (request.selectionMode == "automatic") {
    if (automatic) profile = automatic->profile;
  } else {
    profile = evaluate_renderer_selection(marker, request, packages);
  }
  if (!profile) {
    if (auto r = discard_renderer_request(data_folder, build_id, kRendererRequestNotApprovedLine); !r)
      return std::unexpected(std::move(r.error()));
    return Outcome();
  }
  // The profile is already settled here, so a failed save is printed and the request still goes
  // through.
  if (automatic) {
    if (auto saved = save_automatic_choice(data_folder, marker, *automatic); !saved)
      print_record_error("graphics automatic choice persistence unavailable", saved.error());
  }

  if (auto r = remove_renderer_notice(data_folder); !r) return std::unexpected(std::move(r.error()));
  // An automatic request carries no engine number, so it stores a null preference in place of an
  // earlier engine.
  if (auto r = write_renderer_preference(data_folder / kRendererPreferenceFile,
                                         GraphicsRendererPreference{1, request.engineNumber});
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  apply_profile_to_setup_marker(marker, *profile);
  marker.selectionMode = request.selectionMode;
  // Until this is set again, is_reusable_selection_state refuses the marker.
  marker.applicationConfirmed = false;
  marker.pendingApplicationProfile.reset();
  if (auto r = write_setup_marker(data_folder / kSetupMarkerFile, marker); !r)
    return std::unexpected(std::move(r.error()));
  if (auto r = remove_renderer_request(data_folder); !r) return std::unexpected(std::move(r.error()));
  return profile;
}

}  // namespace norva::launcher
