/*
 * Reads, writes and checks the attempt lists of the calibration journal. Parsing and writing go
 * through the record definition in the header, and parsing runs neither validity check. Both
 * checks share one loop and differ only in the sample counts they accept.
 */
#include "launcher/src/graphics/model/calibration_attempt.h"

#include "launcher/src/graphics/model/graphics_backend.h"
#include "launcher/src/graphics/model/graphics_feature.h"
#include "launcher/src/graphics/model/graphics_text.h"

namespace norva::launcher {

namespace {

constexpr size_t kMaxAttemptOutcomeBytes = 32;

// An empty list passes. The outcome is limited by its length in bytes alone; its wording is not
// compared with the known outcome words.
template <class SampleCountFits>
bool attempts_valid(std::span<const GraphicsCalibrationAttemptRecord> attempts, SampleCountFits fits) {
  for (const auto& a : attempts) {
    if (!parse_backend_name(a.backend) || !is_adapter_selector_text(a.adapterSelector) ||
        !is_known_adapter_kind(a.adapterKind) || !fits(a.sampleCount) || a.outcome.size() > kMaxAttemptOutcomeBytes)
      return false;
  }
  return true;
}

}  // namespace

base::Result<std::vector<GraphicsCalibrationAttemptRecord>> parse_calibration_attempt(std::string_view text) {
  return json::read_record<std::vector<GraphicsCalibrationAttemptRecord>>(text);
}

void write_journal_attempts(std::string& out, std::string_view key,
                            std::span<const GraphicsCalibrationAttemptRecord> attempts) {
  // The empty test must come first, because back() on an empty string is undefined. After `{"a":1`
  // a comma is added, after `{` none.
  if (!out.empty() && out.back() != '{') out += ',';
  json::write_string(out, key);
  out += ":[";
  for (size_t k = 0; k < attempts.size(); ++k) {
    if (k > 0) out += ',';
    json::write_record(out, attempts[k]);
  }
  out += ']';
}

bool baseline_attempts_are_valid(std::span<const GraphicsCalibrationAttemptRecord> attempts) {
  return attempts_valid(attempts, [](uint32_t n) { return n == 1; });
}

bool aa_attempts_are_valid(std::span<const GraphicsCalibrationAttemptRecord> attempts) {
  return attempts_valid(attempts, [](uint32_t n) { return n == 2 || n == 4; });
}

}  // namespace norva::launcher
