// The one-word notice about the engine choice that the launcher leaves for the
// client, "graphics-renderer-notice.json". The launcher never reads it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/record.h"

namespace norva::launcher {

inline constexpr std::string_view kNoticeRequestRejected = "request-rejected";
inline constexpr std::string_view kNoticeAutomaticRecovery = "automatic-recovery";

struct GraphicsRendererNotice {
  uint32_t schemaVersion = 0;
  std::string buildId;
  std::string notice;
  friend bool operator==(const GraphicsRendererNotice&, const GraphicsRendererNotice&) = default;
};
NORVA_RECORD(GraphicsRendererNotice, schemaVersion, buildId, notice);

// A failed write is printed, never returned.
void write_renderer_notice(const std::filesystem::path& data_folder, std::string_view build_id,
                           std::string_view notice);
// The notice, its ".bak", its ".tmp"; not found is success, the first other error is returned.
base::Result<void> remove_renderer_notice(const std::filesystem::path& data_folder);

}  // namespace norva::launcher
