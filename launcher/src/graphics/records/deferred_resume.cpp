/*
 * Grants a client build its retry by keeping a list of build ids in a JSON file: a listed build is
 * refused, a new one is appended and granted only if the write succeeds.
 */
#include "launcher/src/graphics/records/deferred_resume.h"

#include <algorithm>

#include "launcher/src/graphics/model/graphics_text.h"
#include "launcher/src/graphics/model/report_contract.h"
#include "launcher/src/graphics/records/record_store.h"
#include "platform/fs.h"

namespace norva::launcher {
namespace {

// An older calibration version still counts, so 7 passes while 11 is current, but 0 or a newer one
// does not.
bool is_usable(const Consumed& c) {
  if (c.schemaVersion != 1 || c.calibrationVersion < 1 || c.calibrationVersion > kCalibrationVersion) return false;
  if (c.buildIds.empty() || c.buildIds.size() > kMaxDeferredResumeBuilds) return false;
  return std::all_of(c.buildIds.begin(), c.buildIds.end(),
                     [](const std::string& id) { return is_graphics_build_id_text(id); });
}

}  // namespace

bool read_deferred_resume_record(const std::filesystem::path& data_folder, std::string_view build_id) {
  const auto path = data_folder / kDeferredResumeFile;
  std::vector<std::string> build_ids;
  auto status = platform::symlink_status(path);
  // Only a missing file starts an empty list. Any other error refuses, so a file that cannot be
  // inspected is not overwritten.
  if (!status && status.error().os_kind() != base::OsErrorKind::not_found) return false;
  if (status) {
    auto stored = read_record_file(path, kMaxDeferredResumeBytes, parse_record<Consumed>);
    if (!stored || !is_usable(*stored)) return false;
    build_ids = std::move(stored->buildIds);
  }
  if (std::find(build_ids.begin(), build_ids.end(), build_id) != build_ids.end()) return false;
  // Stored, an id outside the rule would make every later read refuse the file, and so every build's retry.
  if (!is_graphics_build_id_text(build_id)) return false;
  // Dropping the front id first keeps the list at 16, the most is_usable accepts on the next read.
  if (build_ids.size() >= kMaxDeferredResumeBuilds) build_ids.erase(build_ids.begin());
  build_ids.emplace_back(build_id);
  return write_record_with_backup(path, Consumed{1, kCalibrationVersion, std::move(build_ids)}).has_value();
}

}  // namespace norva::launcher
