// One upload pass: scan the spool, then send the oldest events one by one
// and keep or delete each file by the endpoint's answer.
#pragma once

#include <cstddef>
#include <filesystem>

#include "diagnostics/src/lib/diagnostics_client.h"
#include "diagnostics/src/lib/upload_state.h"

namespace norva::diagnostics {

// Files a pass deletes after sending before it leaves the rest for later.
inline constexpr std::size_t kMaxUploadsPerPass = 8;

// What the upload thread carries from one pass to the next. Both only ever
// turn from false to true.
struct UploadMemory {
  // The endpoint took a compacted copy after refusing the full event, so
  // later events go compacted straight away.
  bool compact_first = false;
  // Some pass has taken an event to the point of sending it.
  bool upload_step_reached = false;
};

enum class PassEnd { completed, failed };

// Scans the launcher's own folder of the diagnostics `directory` and the
// diagnostics folder itself. A pass without a client still cleans the spool,
// and never fails.
PassEnd run_upload_pass(const std::filesystem::path& directory, const UploadState& state,
                        const DiagnosticsClient* client, UploadMemory& memory);

}  // namespace norva::diagnostics
