/*
 * Compares a review with the setup marker field by field and gives false at the first mismatch.
 * The preference file is read last, once the marker has passed.
 */
#include "launcher/src/graphics/calibration/review_checks.h"

#include "launcher/src/graphics/records/renderer_preference.h"

namespace norva::launcher {

bool runtime_review_matches_setup(const std::optional<GraphicsSetupMarker>& marker, std::string_view build_id,
                                  std::string_view review_backend, std::string_view review_selector,
                                  const std::filesystem::path& data_folder) {
  if (!marker || marker->selectedBuildId != build_id) return false;
  if (marker->selectedBackend != review_backend) return false;
  std::optional<std::string_view> adapter_text;
  // A stored selector wins over the software flag, so "software" matches only a marker without
  // one. With neither, even an empty review selector fails.
  if (marker->selectedAdapterSelector)
    adapter_text = *marker->selectedAdapterSelector;
  else if (marker->softwareRenderer)
    adapter_text = "software";
  if (!adapter_text || *adapter_text != review_selector) return false;
  if (marker->selectionMode != "automatic") return false;
  if (!marker->applicationConfirmed || marker->pendingApplicationProfile) return false;
  // A player's preferred engine outranks any review of the automatic choice.
  auto preference = read_renderer_preference(data_folder);
  // A preference without an engine number does not block the match.
  return !(preference && preference->engineNumber);
}

}  // namespace norva::launcher
