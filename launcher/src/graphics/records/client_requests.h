// The requests the client leaves for the next launch: a review of the running
// selection, a new calibration, another engine. How each file is accepted or
// refused, what becomes of it, and the lines printed for a refusal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/record.h"
#include "launcher/src/graphics/model/graphics_records.h"

namespace norva::launcher {

inline constexpr uint64_t kMaxClientRequestBytes = 4096;

inline constexpr std::string_view kRecalibrationInvalidLine =
    "pedido grafico local invalido foi descartado com seguranca\n";
inline constexpr std::string_view kRecalibrationStartLine =
    "otimizacao grafica solicitada pelo jogador; iniciando uma nova calibracao\n";
inline constexpr std::string_view kRendererRequestInvalidLine =
    "pedido de motor grafico invalido foi descartado com seguranca\n";
inline constexpr std::string_view kRendererRequestNoCalibrationLine =
    "pedido de motor grafico sem calibracao compativel foi descartado\n";
inline constexpr std::string_view kRendererRequestOutsideContractLine =
    "pedido de motor grafico fora do contrato atual foi descartado\n";
inline constexpr std::string_view kRendererRequestNotApprovedLine =
    "motor grafico solicitado nao esta aprovado neste computador\n";

struct GraphicsRuntimeReviewRequest {
  uint32_t schemaVersion = 0;
  std::string requestedByBuild;
  std::string selectedBackend;
  std::string selectedAdapterSelector;
  uint64_t requestedAtUnixMs = 0;
  std::string state;
  friend bool operator==(const GraphicsRuntimeReviewRequest&, const GraphicsRuntimeReviewRequest&) = default;
};
NORVA_RECORD(GraphicsRuntimeReviewRequest, schemaVersion, requestedByBuild, selectedBackend, selectedAdapterSelector,
             requestedAtUnixMs, state);

struct GraphicsRecalibrationRequest {
  uint32_t schemaVersion = 0;
  std::string requestedByBuild;
  uint64_t requestedAtUnixMs = 0;
  std::string reason;
  friend bool operator==(const GraphicsRecalibrationRequest&, const GraphicsRecalibrationRequest&) = default;
};
NORVA_RECORD(GraphicsRecalibrationRequest, schemaVersion, requestedByBuild, requestedAtUnixMs, reason);

struct GraphicsRendererRequest {
  uint32_t schemaVersion = 0;
  std::string requestedByBuild;
  uint64_t requestedAtUnixMs = 0;
  std::string selectionMode;
  std::optional<uint8_t> engineNumber;
  friend bool operator==(const GraphicsRendererRequest&, const GraphicsRendererRequest&) = default;
};
NORVA_RECORD(GraphicsRendererRequest, schemaVersion, requestedByBuild, requestedAtUnixMs, selectionMode, engineNumber);
NORVA_RECORD_DEFAULTED(GraphicsRendererRequest, engineNumber);

// The pending review request of the current build; an unusable file is
// deleted (its error returned), a refused one stays as it is.
base::Result<std::optional<GraphicsRuntimeReviewRequest>> read_runtime_review_request(
    const std::filesystem::path& data_folder, std::string_view build_id);
base::Result<void> write_runtime_review_request(const std::filesystem::path& path,
                                                const GraphicsRuntimeReviewRequest& request);
// Rewrites an accepted request as "consumed", every other key as read.
base::Result<void> mark_runtime_review_consumed(const std::filesystem::path& data_folder,
                                                GraphicsRuntimeReviewRequest request);

// True for a valid request, after the calibration records were cleared and the
// request deleted; an invalid one is deleted and false. Errors end the preparation.
base::Result<bool> read_recalibration_request(const std::filesystem::path& data_folder);

enum class RendererRequestState { absent, unusable, parsed };
struct RendererRequestReading {
  RendererRequestState state = RendererRequestState::absent;
  std::optional<GraphicsRendererRequest> request;
  bool valid = false;
};
RendererRequestReading read_renderer_request(const std::filesystem::path& data_folder, std::string_view build_id);
bool renderer_request_is_valid(const GraphicsRendererRequest& request, std::string_view build_id);
base::Result<void> remove_renderer_request(const std::filesystem::path& data_folder);

// Removes the request, then leaves the "request-rejected" notice and prints the
// line; a failed removal is returned before either.
base::Result<void> discard_renderer_request(const std::filesystem::path& data_folder, std::string_view build_id,
                                            std::string_view line);

// A valid request with the usable marker of the current build, for the
// selection to look for the profile it asks for.
struct ScreenedRendererRequest {
  GraphicsRendererRequest request;
  GraphicsSetupMarker marker;
};
// Reads the renderer request and discards it when it is unusable, when there
// is no usable marker, or when it lies outside the current contract.
base::Result<std::optional<ScreenedRendererRequest>> screen_renderer_request(const std::filesystem::path& data_folder,
                                                                             std::string_view build_id);

}  // namespace norva::launcher
