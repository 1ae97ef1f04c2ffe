// The renderer notice, "graphics-renderer-notice.json": tells the client that it runs with
// another renderer than the player chose.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/record.h"

namespace norva::launcher {

inline constexpr std::string_view kNoticeAutomaticRecovery = "automatic-recovery";
inline constexpr std::string_view kNoticeRequestRejected = "request-rejected";

struct GraphicsRendererNotice {
  uint32_t schemaVersion = 0;
  std::string buildId;
  std::string notice;
  friend bool operator==(const GraphicsRendererNotice&, const GraphicsRendererNotice&) = default;
};
NORVA_RECORD(GraphicsRendererNotice, schemaVersion, buildId, notice);

// "automatic-recovery" when set, else "request-rejected"; a failure is printed, never returned.
void write_renderer_notice(const std::filesystem::path& data_folder, std::string_view build_id,
                           bool automatic_recovery);
// The notice, its backup, its temporary sibling; the first failure other than not found stops.
base::Result<void> remove_renderer_notice(const std::filesystem::path& data_folder);

}  // namespace norva::launcher
