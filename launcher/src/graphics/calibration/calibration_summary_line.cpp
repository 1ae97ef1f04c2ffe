/*
 * Builds one line of key=value text from the stored setup marker and the boot profile. The marker
 * is loaded first and decides whether there is a line at all; confidence, state, codes, the
 * automatic choice and the audit all start from it. The open-ended parts are bounded: codes by
 * number, audit candidates by the length of the line so far.
 */
#include "launcher/src/graphics/calibration/calibration_summary_line.h"

#include <string>

#include "launcher/src/boot/launch_attempt.h"
#include "launcher/src/graphics/model/diagnostic_codes.h"
#include "launcher/src/graphics/model/selection_audit_rules.h"
#include "launcher/src/graphics/records/setup_marker_records.h"
#include "launcher/src/graphics/selection/automatic_choice.h"
#include "launcher/src/graphics/selection/selection_evaluation.h"

namespace norva::launcher {

namespace {

// Codes that intern_diagnostic_code refuses are skipped without using up one of the eight places,
// so ten codes with three refused give seven. An empty result turns into "none" so the brackets
// are not left blank.
std::string known_codes(const std::vector<std::string>& codes) {
  std::string out;
  size_t taken = 0;
  for (const auto& code : codes) {
    if (taken == 8) break;
    if (!intern_diagnostic_code(code)) continue;
    // The increment inside the test gives the first accepted code no comma and still counts it.
    if (taken++) out += ',';
    out += code;
  }
  return out.empty() ? "none" : out;
}

std::string short_codes(const std::vector<std::string>& codes) {
  std::string out;
  for (size_t k = 0; k < codes.size(); ++k) {
    // Works on a view, so the stored code keeps its prefix: "NRV-GFX-201" is shown as "201" here
    // and in full in codes=[...].
    std::string_view code = codes[k];
    while (code.starts_with("NRV-GFX-")) code.remove_prefix(8);
    if (k) out += ',';
    out += code;
  }
  return out;
}

void append_audit(std::string& line, const GraphicsSelectionAudit& audit) {
  line += " auditBuild=" + audit.buildId + " baseline=" + audit.baselineStatus +
          " referenceBuild=" + audit.referenceBuild.value_or("none") + " candidates=[";
  size_t appended = 0;
  for (const auto& c : audit.candidates) {
    std::string text = c.backend + ':' + c.adapterKey.substr(0, 8) + ':' + c.adapterKind + ':' +
                       c.contextKey.substr(0, 8) + ':' + c.evidence + ':' + c.decision + ':' + c.application + ':' +
                       short_codes(c.codes) + ';';
    // The bound covers the whole line, not just the list, and is tested before appending, so an
    // entry is never cut in half. The loop stops at the first entry that does not fit, even if a
    // shorter one follows; the shown entries are therefore the first `appended` ones. The closing
    // text is added after the test and may go past the bound.
    if (line.size() + text.size() > kSummaryLineAuditBound) break;
    line += text;
    ++appended;
  }
  line += "] auditOmitted=" + std::to_string(audit.candidates.size() - appended);
}

}  // namespace

std::string_view confidence_word(double confidence) {
  if (confidence >= 0.82) return "high";
  if (confidence >= 0.68) return "medium";
  return "low";
}

std::string format_calibration_summary(const std::filesystem::path& data_folder, const GraphicsBootProfile& profile) {
  auto marker = load_setup_marker(data_folder);
  if (!marker) return "unavailable";
  std::string line = "version=11 selected=" + std::string(backend_name(profile.backend)) +
                     " kind=" + profile.adapterKind.value_or("software") +
                     " software=" + (profile.software ? "true" : "false") +
                     " selectedAA=" + std::to_string(profile.aaSamples) + "x confidence=" +
                     std::string(confidence_word(marker->selectionConfidence)) +
                     " state=" + sanitize_summary_token(marker->selectionState) + " codes=[" +
                     known_codes(marker->diagnosticCodes) + "]";

  // The flags are fixed here rather than read from the installation.
  auto selectable = collect_selectable_profiles(*marker, EnginePackageFlags{true, true, true});
  if (auto choice = load_saved_choice(data_folder, *marker, selectable))
    line += " automatic=" + std::string(backend_name(choice->profile.backend)) +
            " automaticKind=" + choice->profile.adapterKind.value_or("unknown") +
            " automaticOrigin=" + std::string(choice->origin) + " auditScope=calibration";
  else
    line += " automatic=unavailable auditScope=calibration";

  // Comes last because its list fills whatever length the earlier parts have left.
  if (marker->selectionAudit && is_valid_selection_audit(*marker->selectionAudit))
    append_audit(line, *marker->selectionAudit);
  return line;
}

}  // namespace norva::launcher
