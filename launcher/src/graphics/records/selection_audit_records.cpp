/*
 * Writes the selection audit, updates the application result of one of its entries, and derives
 * the key that stands for a report's measuring conditions. The key is a hash over five numbers put
 * into one text, with the scale factor first turned into whole thousandths.
 */
#include "launcher/src/graphics/records/selection_audit_records.h"

#include <cmath>
#include <limits>

#include "base/text/text_hash.h"
#include "launcher/src/graphics/model/adapter_selector.h"
#include "launcher/src/graphics/model/diagnostic_codes.h"
#include "launcher/src/graphics/records/record_store.h"

namespace norva::launcher {

base::Result<void> write_selection_audit(const std::filesystem::path& path, const GraphicsSelectionAudit& audit) {
  return write_record_with_backup(path, audit);
}

void record_candidate_application(GraphicsSetupMarker& marker, const GraphicsBootProfile& profile,
                                  std::string_view application, std::optional<std::string_view> code) {
  if (!marker.selectionAudit || !profile.adapterSelector) return;
  std::string_view backend = backend_name(profile.backend);
  std::string key = adapter_key(backend, *profile.adapterSelector);
  for (GraphicsCandidateAudit& entry : marker.selectionAudit->candidates) {
    // The adapter kind is not compared, so of two entries differing only in kind the earlier one
    // is updated.
    if (entry.backend != backend || entry.adapterKey != key) continue;
    entry.application = std::string(application);
    if (code) add_diagnostic_code(entry.codes, *code);
    return;
  }
}

uint64_t context_scale_value(double scale_factor) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Negative zero is not less than zero, so it passes here and ends as 0.
  if (!std::isfinite(scale_factor) || scale_factor < 0) return kMax;
  // For example, 1.25 gives 1250, and 0.0025 gives 2.5, which rounds to 3.
  double scaled = std::round(scale_factor / 0.001);  // std::round goes half away from zero
  // 2^64 is exact as a double; everything from it up saturates.
  if (scaled >= 18446744073709551616.0) return kMax;
  // The bounds above keep the value in range; converting a double that does not fit uint64_t is
  // undefined behaviour.
  return static_cast<uint64_t>(scaled);
}

std::string context_key(const GraphicsCalibrationReport& report) {
  // The punctuation and spaces are hashed too, so changing the layout changes the keys and saved
  // ones stop matching.
  std::string text = "(" + std::to_string(report.workloadSuiteVersion) + ", " + std::to_string(report.targetWidth) +
                     ", " + std::to_string(report.targetHeight) + ", " +
                     std::to_string(context_scale_value(report.scaleFactor)) + ", " +
                     std::to_string(report.refreshMilliHz) + ")";
  return base::fnv1a64_hex(text);
}

}  // namespace norva::launcher
