/*
 * Locates, reads and checks the adapter list for one backend. Reading only parses, so a caller has
 * to pass the result to the acceptance check before relying on it.
 */
#include "launcher/src/graphics/records/discovery_report.h"

#include "launcher/src/graphics/model/graphics_text.h"
#include "launcher/src/graphics/model/report_contract.h"
#include "launcher/src/graphics/records/record_store.h"

namespace norva::launcher {

std::filesystem::path discovery_report_path(const std::filesystem::path& data_folder, GraphicsBackend backend) {
  return data_folder / kCalibrationReportsFolder / (std::string(backend_name(backend)) + "-adapters.json");
}

std::optional<GraphicsAdapterDiscoveryReport> read_discovery_report_file(const std::filesystem::path& path) {
  return read_record_file(path, kMaxDiscoveryReportBytes, parse_record<GraphicsAdapterDiscoveryReport>);
}

bool discovery_report_is_acceptable(const GraphicsAdapterDiscoveryReport& r, GraphicsBackend backend) {
  // Both versions must match exactly; a report from an older calibration is refused.
  if (r.schemaVersion != kReportSchemaVersion || r.calibrationVersion != kCalibrationVersion) return false;
  if (r.backend != backend_name(backend)) return false;
  if (r.failureDetail &&
      (r.failureDetail->size() > kMaxFailureDetailBytes || contains_control_character(*r.failureDetail))) {
    return false;
  }
  // Exactly one of success and a failure detail may be present.
  if (r.success == r.failureDetail.has_value()) return false;
  // A success may list 0 to 16 adapters, while a failure must list none.
  if (r.success ? r.adapters.size() > kMaxDiscoveredAdapters : !r.adapters.empty()) return false;
  return adapter_candidates_are_valid(r.adapters);
}

}  // namespace norva::launcher
