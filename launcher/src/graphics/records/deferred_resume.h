// "graphics-deferred-resume.json": the client builds that have had their one
// automatic calibration retry after a first setup that ended deferred.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.h"

namespace norva::launcher {

inline constexpr uint64_t kMaxDeferredResumeBytes = 8192;
inline constexpr size_t kMaxDeferredResumeBuilds = 16;

struct Consumed {
  uint32_t schemaVersion = 0;
  uint32_t calibrationVersion = 0;
  std::vector<std::string> buildIds;
  friend bool operator==(const Consumed&, const Consumed&) = default;
};
NORVA_RECORD(Consumed, schemaVersion, calibrationVersion, buildIds);

// True when the build's retry is granted, and then recorded (the oldest of 16
// builds makes room). Any file it cannot use, a build already listed, a build
// id outside the build-id rule or a failed write: false, file unchanged,
// nothing printed.
bool read_deferred_resume_record(const std::filesystem::path& data_folder, std::string_view build_id);

}  // namespace norva::launcher
