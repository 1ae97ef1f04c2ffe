/*
 * Reads the request files kept in the data folder and decides what each one means for this launch.
 * Every read goes through read_request, which tells nothing usable at the path from a file that
 * fails to parse and from a parsed record; the field checks come after it. The kinds part ways on
 * refusal: a review that fails its checks stays on disk, a recalibration is deleted with its
 * backup, and a renderer request is deleted through discard_renderer_request. An accepted renderer
 * request is handed on with the setup marker while its file stays in place.
 */
#include "launcher/src/graphics/records/client_requests.h"

#include "launcher/src/graphics/model/graphics_text.h"
#include "launcher/src/graphics/records/calibration_clearing.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/renderer_notice.h"
#include "launcher/src/graphics/records/setup_marker_records.h"
#include "launcher/src/state/standard_streams.h"
#include "platform/fs.h"

namespace norva::launcher {
namespace {

// Only a plain file counts as a request: a folder, a link or a junction at the
// path is left alone, as is a path that cannot be examined.
bool is_plain_request_file(const std::filesystem::path& path) {
  auto status = platform::symlink_status(path);
  return status && status->is_regular_file();
}

// absent also covers a folder, a link and a path that cannot be examined, so the callers leave
// those in place; unusable is a plain file that gave no record.
enum class RequestFile { absent, unusable, parsed };

// out holds a value only for parsed. A file above kMaxClientRequestBytes ends as unusable, just
// like broken JSON.
template <class T>
RequestFile read_request(const std::filesystem::path& path, std::optional<T>& out) {
  if (!is_plain_request_file(path)) return RequestFile::absent;
  out = read_record_file(path, kMaxClientRequestBytes, parse_record<T>);
  return out ? RequestFile::parsed : RequestFile::unusable;
}

// The request goes before its backup, and a failure on the first leaves the second untouched. The
// temporary sibling is not removed here.
base::Result<void> remove_with_backup(const std::filesystem::path& path) {
  if (auto r = remove_file_if_present(path); !r) return r;
  return remove_file_if_present(backup_sibling(path));
}

// The "pending" test makes a review count once, since mark_runtime_review_consumed changes that
// word. selectedBackend is not checked.
bool review_is_accepted(const GraphicsRuntimeReviewRequest& r, std::string_view build_id) {
  return r.schemaVersion == 1 && r.state == "pending" && r.requestedByBuild == build_id && r.requestedAtUnixMs != 0 &&
         is_adapter_selector_text(r.selectedAdapterSelector);
}

// The build id needs only a permitted length, so a request left by another build still counts.
bool recalibration_is_valid(const GraphicsRecalibrationRequest& r) {
  return r.schemaVersion == 1 && !r.requestedByBuild.empty() && r.requestedByBuild.size() <= kMaxGraphicsBuildIdBytes &&
         r.requestedAtUnixMs != 0 && r.reason == "user-settings";
}

}  // namespace

base::Result<std::optional<GraphicsRuntimeReviewRequest>> read_runtime_review_request(
    const std::filesystem::path& data_folder, std::string_view build_id) {
  const auto path = data_folder / kRuntimeReviewFile;
  std::optional<GraphicsRuntimeReviewRequest> request;
  switch (read_request(path, request)) {
    case RequestFile::absent:
      return std::optional<GraphicsRuntimeReviewRequest>();
    case RequestFile::unusable:
      // Only the request itself is deleted, not its backup.
      if (auto r = remove_file_if_present(path); !r) return std::unexpected(std::move(r.error()));
      return std::optional<GraphicsRuntimeReviewRequest>();
    case RequestFile::parsed:
      break;
  }
  if (!review_is_accepted(*request, build_id)) return std::optional<GraphicsRuntimeReviewRequest>();
  return request;
}

base::Result<void> write_runtime_review_request(const std::filesystem::path& path,
                                                const GraphicsRuntimeReviewRequest& request) {
  return write_record_with_backup(path, request);
}

// The request is a copy, so changing its state leaves the caller's record as it was.
base::Result<void> mark_runtime_review_consumed(const std::filesystem::path& data_folder,
                                                GraphicsRuntimeReviewRequest request) {
  request.state = "consumed";
  return write_runtime_review_request(data_folder / kRuntimeReviewFile, request);
}

base::Result<bool> read_recalibration_request(const std::filesystem::path& data_folder) {
  const auto path = data_folder / kRecalibrationRequestFile;
  std::optional<GraphicsRecalibrationRequest> request;
  if (read_request(path, request) == RequestFile::absent) return false;
  // An unusable file leaves request empty, so this branch serves both unparsable and invalid
  // requests.
  if (!request || !recalibration_is_valid(*request)) {
    if (auto r = remove_with_backup(path); !r) return std::unexpected(std::move(r.error()));
    write_standard_error(kRecalibrationInvalidLine);
    return false;
  }
  // Clearing comes before the deletion: if it fails, the request has not been removed yet and a
  // later launch can try again.
  if (auto r = clear_graphics_calibration(data_folder); !r) return std::unexpected(std::move(r.error()));
  if (auto r = remove_with_backup(path); !r) return std::unexpected(std::move(r.error()));
  write_standard_error(kRecalibrationStartLine);
  return true;
}

// The mode and the engine number must agree: "manual" needs 1 to 10, so 10 passes and 11 does not,
// while "automatic" must carry no number.
bool renderer_request_is_valid(const GraphicsRendererRequest& r, std::string_view build_id) {
  if (r.schemaVersion != 1 || r.requestedByBuild != build_id || build_id.size() > kMaxGraphicsBuildIdBytes ||
      r.requestedAtUnixMs == 0) {
    return false;
  }
  if (r.selectionMode == "manual") return r.engineNumber && *r.engineNumber >= 1 && *r.engineNumber <= 10;
  return r.selectionMode == "automatic" && !r.engineNumber;
}

// Deletes nothing; valid stays false unless the file was parsed.
RendererRequestReading read_renderer_request(const std::filesystem::path& data_folder, std::string_view build_id) {
  RendererRequestReading reading;
  switch (read_request(data_folder / kRendererRequestFile, reading.request)) {
    case RequestFile::absent:
      reading.state = RendererRequestState::absent;
      break;
    case RequestFile::unusable:
      reading.state = RendererRequestState::unusable;
      break;
    case RequestFile::parsed:
      reading.state = RendererRequestState::parsed;
      reading.valid = renderer_request_is_valid(*reading.request, build_id);
      break;
  }
  return reading;
}

base::Result<void> remove_renderer_request(const std::filesystem::path& data_folder) {
  return remove_record_files(data_folder / kRendererRequestFile);
}

base::Result<void> discard_renderer_request(const std::filesystem::path& data_folder, std::string_view build_id,
                                            std::string_view line) {
  if (auto r = remove_renderer_request(data_folder); !r) return r;
  write_renderer_notice(data_folder, build_id, kNoticeRequestRejected);
  write_standard_error(line);
  return {};
}

base::Result<std::optional<ScreenedRendererRequest>> screen_renderer_request(const std::filesystem::path& data_folder,
                                                                             std::string_view build_id) {
  using Screened = std::optional<ScreenedRendererRequest>;
  auto reading = read_renderer_request(data_folder, build_id);
  if (reading.state == RendererRequestState::absent) return Screened();
  std::string_view line;
  std::optional<GraphicsSetupMarker> marker;
  // The order decides which line is printed. With no marker, a file holding "{" is still reported
  // as invalid, while engine number 0 is reported as lacking a calibration, because the request's
  // validity is tested last.
  if (reading.state == RendererRequestState::unusable) {
    line = kRendererRequestInvalidLine;
  } else if (marker = load_setup_marker(data_folder); !marker) {
    line = kRendererRequestNoCalibrationLine;
  } else if (!reading.valid || marker->selectedBuildId != build_id || marker->pendingApplicationProfile) {
    line = kRendererRequestOutsideContractLine;
  } else {
    return Screened(ScreenedRendererRequest{std::move(*reading.request), std::move(*marker)});
  }
  if (auto r = discard_renderer_request(data_folder, build_id, line); !r) return std::unexpected(std::move(r.error()));
  return Screened();
}

}  // namespace norva::launcher
