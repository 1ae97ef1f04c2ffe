/*
 * Acts on the runtime review and the recalibration request found in the data folder. Each function
 * reads its request first, reports a plain negative when there is none to act on, and passes a
 * failed read or deletion on as an error. A review is compared with the stored marker and then
 * marked consumed. A recalibration removes leftover engine files, prints what will be measured and
 * only then probes.
 */
#include "launcher/src/graphics/preparation/client_request_step.h"

#include <string>

#include "launcher/src/graphics/calibration/graphics_cache.h"
#include "launcher/src/graphics/calibration/review_checks.h"
#include "launcher/src/graphics/records/client_requests.h"
#include "launcher/src/graphics/records/renderer_notice.h"
#include "launcher/src/graphics/records/setup_marker_records.h"
#include "launcher/src/state/standard_streams.h"

namespace norva::launcher {

base::Result<bool> consume_runtime_review_request(const std::filesystem::path& data_folder, std::string_view build_id) {
  auto request = read_runtime_review_request(data_folder, build_id);
  if (!request) return std::unexpected(std::move(request.error()));
  // Two layers: the Result carries a failed read, the optional inside it whether there is a review
  // to act on.
  if (!*request) return false;
  const GraphicsRuntimeReviewRequest& review = **request;
  // Worked out before the request is rewritten. An unknown name such as "dx13" ends the test here,
  // before the marker is loaded.
  const bool applies = parse_backend_name(review.selectedBackend).has_value() &&
                       runtime_review_matches_setup(load_setup_marker(data_folder), build_id, review.selectedBackend,
                                                    review.selectedAdapterSelector, data_folder);
  // Also done when the review does not apply; it would otherwise still be pending at the next
  // launch.
  if (auto consumed = mark_runtime_review_consumed(data_folder, review); !consumed)
    return std::unexpected(std::move(consumed.error()));
  return applies;
}

std::string remeasure_line(EnginePackageFlags packages) {
  std::string_view engines;
  // The native package changes the whole list, while ANGLE only adds its profiles at the end. The
  // Skia flag is not read.
  if (packages.native_d3d11)
    engines =
        packages.angle ? "WGPU, D3D11 nativo, Direct2D e os perfis ANGLE/DirectX 11" : "WGPU, D3D11 nativo e Direct2D";
  else
    engines = packages.angle ? "DX12, Vulkan, OpenGL e os perfis ANGLE/DirectX 11" : "DX12, Vulkan e OpenGL";
  return "a selecao anterior foi removida; " + std::string(engines) + " serao medidos novamente\n";
}

base::Result<RecalibrationRequestOutcome> consume_recalibration_request(const std::filesystem::path& app_root,
                                                                        const std::filesystem::path& data_folder,
                                                                        const InstalledBuild& build,
                                                                        EnginePackageFlags packages) {
  // The reader clears the calibration records, deletes the request and prints the first line.
  auto requested = read_recalibration_request(data_folder);
  if (!requested) return std::unexpected(std::move(requested.error()));
  if (!*requested) return RecalibrationRequestOutcome{};
  // An engine request or notice of the old calibration would outlive the records it was about.
  if (auto removed = remove_renderer_request(data_folder); !removed) return std::unexpected(std::move(removed.error()));
  if (auto removed = remove_renderer_notice(data_folder); !removed) return std::unexpected(std::move(removed.error()));
  write_standard_error(remeasure_line(packages));
  // Comes last, so a failed removal above returns before a probe is started.
  return RecalibrationRequestOutcome{true, probe_graphics_compatibility(app_root, data_folder, build)};
}

}  // namespace norva::launcher
