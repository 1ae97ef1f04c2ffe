// The graphics diagnostic codes: the 29 known codes, the short code list,
// the code of a failed boot stage and the codes a calibration result earns.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/src/graphics/model/calibration_report.h"

namespace norva::launcher {

inline constexpr size_t kMaxDiagnosticCodes = 8;

// The static known code equal to `text` byte for byte, or none.
std::optional<std::string_view> intern_diagnostic_code(std::string_view text);

// Appends a known code not yet listed, dropping the oldest beyond 8; unknown
// texts and repeats change nothing.
void add_diagnostic_code(std::vector<std::string>& codes, std::string_view text);

// The code of a failed boot stage: its own known code, else the stage's.
std::optional<std::string_view> diagnostic_code_for_stage(std::string_view stage,
                                                          const std::optional<std::string>& diagnostic_code);

// What the calibration decided besides its selected report.
struct CalibrationCodeFlags {
  bool context_changed = false;
  bool interrupted = false;
  bool retained = false;
  bool software = false;
};

// The codes of a calibration result, in production order, at most 8.
std::vector<std::string> calibration_diagnostic_codes(const GraphicsCalibrationReport* selected,
                                                      CalibrationCodeFlags flags);

}  // namespace norva::launcher
