// Placeholder steps until the baseline, decision and records files land; removed with that merge.
#include "launcher/src/graphics/calibration/calibration_session.h"

namespace norva::launcher {

base::Result<void> run_baseline_pass(CalibrationSession&) { return {}; }
base::Result<void> run_repeat_pass(CalibrationSession&) { return {}; }
base::Result<CalibrationDecision> decide_calibration(CalibrationSession& session) {
  CalibrationDecision decision;
  decision.candidates = session.candidates;
  decision.discoveries = session.journal.discoveries;
  decision.interrupted = session.interrupted;
  decision.state = "deferred";
  return decision;
}
base::Result<void> write_calibration_records(CalibrationSession&, const CalibrationDecision&) { return {}; }

}  // namespace norva::launcher
