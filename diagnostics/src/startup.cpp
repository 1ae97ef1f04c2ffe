/*
 * Holds the checks for a startup context and the one process-wide copy that the setters change.
 * Every setter goes through update_startup_context, which edits a copy under the lock and stores
 * it only if the whole record validates, so a stored context has passed the checks. Readers get
 * their own copy from startup_context_snapshot, and attach_startup_context puts a context handed
 * to it into event data. An exception during a change or a copy marks the shared state broken,
 * after which updates do nothing and snapshots are empty.
 */
#include "diagnostics/src/startup.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "diagnostics/src/lib/run.h"
#include "norva/build_config.h"

namespace norva::diagnostics {
namespace {

// These lists are matched exactly, including case and blanks. A setter that writes a word missing
// from its list has its whole change dropped without an error.
constexpr std::array<std::string_view, 6> kLaunchKinds = {"normal",  "update",   "repair",
                                                          "unknown", "rollback", "first-install"};
constexpr std::array<std::string_view, 3> kMaintenance = {"deferred", "unknown", "checked"};
constexpr std::array<std::string_view, 5> kPackageContracts = {"legacy", "unknown", "invalid", "compatible",
                                                               "unsupported"};
constexpr std::array<std::string_view, 6> kSelectionReasons = {"unknown",       "recovery",       "calibration",
                                                               "saved-profile", "legacy-default", "manual-selection"};
constexpr std::array<std::string_view, 6> kSoftwareReasons = {
    "unknown", "not-requested", "saved-software", "legacy-software", "hardware-recovery", "no-qualified-hardware"};

// Inclusive upper bound: 1000 passes and 1001 does not. Zero is refused too, while an absent
// version is accepted.
constexpr uint32_t kMaxCalibrationVersion = 1000;
constexpr uint32_t kSeedCalibrationVersion = 11;

template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& allowed) {
  return std::ranges::find(allowed, text) != allowed.end();
}


bool valid_calibration_version(const std::optional<uint32_t>& version) {
  return !version || (*version >= 1 && *version <= kMaxCalibrationVersion);
}

// Ties the reason to the request. With no request any listed reason passes; a request of false
// needs exactly "not-requested"; a request of true accepts any listed reason but that one,
// "unknown" included.
bool software_rule_holds(const StartupContext& context) {
  if (!context.requestedSoftware) return true;
  bool not_requested = context.softwareReason == "not-requested";
  return *context.requestedSoftware ? !not_requested : not_requested;
}

// The process-wide copy. A change that fails half-way marks it broken for good.
struct Snapshot {
  // Guards both fields below; context and broken are read and written only while it is held.
  std::mutex mutex;
  std::optional<StartupContext> context;
  bool broken = false;
};

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive at once.
Snapshot& snapshot() {
  static Snapshot instance;
  return instance;
}

}  // namespace

bool is_graphics_backend_id(std::string_view text) { return one_of(text, kGraphicsBackendIds); }

// Accepts an empty list and any order, but no unknown or repeated id. The size test comes first
// because distinct known ids can never outnumber the vocabulary, which also bounds the quadratic
// search below.
bool validate_available_backends(const std::vector<std::string>& backends) {
  if (backends.size() > kGraphicsBackendIds.size()) return false;
  for (auto it = backends.begin(); it != backends.end(); ++it) {
    if (!is_graphics_backend_id(*it)) return false;
    // Searches only the entries before this one; find returns `it` when there is no earlier equal.
    // For gl, dx12, gl the third entry finds the first, and the list is refused.
    if (std::find(backends.begin(), it, *it) != it) return false;
  }
  return true;
}

bool validate_startup_context(const StartupContext& context) {
  return context.schemaVersion == 1 && (!context.launcherBuildId || is_diagnostics_build_id(*context.launcherBuildId)) &&
         valid_calibration_version(context.launcherCalibrationVersion) &&
         valid_calibration_version(context.packageCalibrationVersion) && one_of(context.launchKind, kLaunchKinds) &&
         one_of(context.launcherMaintenance, kMaintenance) && one_of(context.packageContract, kPackageContracts) &&
         (!context.requestedBackend || is_graphics_backend_id(*context.requestedBackend)) &&
         (!context.availableBackends || validate_available_backends(*context.availableBackends)) &&
         one_of(context.selectionReason, kSelectionReasons) && one_of(context.softwareReason, kSoftwareReasons) &&
         software_rule_holds(context);
}

StartupContext unknown_startup_context() { return StartupContext{}; }

void write_startup_context_json(const StartupContext& context, std::string& out) { json::write_record(out, context); }

// Null is a success holding an empty optional, so callers must test both the result and the
// optional inside it. The words in the record are not checked against the lists here; that takes
// validate_startup_context.
base::Result<std::optional<StartupContext>> read_optional_startup_context(const json::Value& value) {
  if (value.is_null()) return std::optional<StartupContext>();
  auto context = json::read_record_value<StartupContext>(value);
  if (!context) return std::unexpected(std::move(context.error()));
  return std::optional<StartupContext>(std::move(*context));
}

std::optional<StartupContext> startup_context_snapshot() {
  Snapshot& s = snapshot();
  std::lock_guard lock(s.mutex);
  if (s.broken) return std::nullopt;
  try {
    // Copying the strings and the vector can throw. The exception is turned into an empty result
    // and the broken mark rather than reaching the caller.
    return s.context;
  } catch (...) {
    s.broken = true;
    return std::nullopt;
  }
}

void update_startup_context(const std::function<void(StartupContext&)>& change) {
  Snapshot& s = snapshot();
  std::lock_guard lock(s.mutex);
  if (s.broken) return;
  try {
    // The change works on a copy, so a refused or half-made edit never shows in the stored
    // context.
    StartupContext next = s.context ? *s.context : unknown_startup_context();
    change(next);
    // A refused result is dropped silently and does not set the broken mark, so later changes
    // still apply.
    if (validate_startup_context(next)) s.context = std::move(next);
  } catch (...) {
    s.broken = true;
  }
}

// Sets three fields and leaves the others as they stand, so seeding again replaces the launch kind
// but keeps, for example, the maintenance state.
void seed_startup_context(bool repair) {
  update_startup_context([repair](StartupContext& c) {
    c.launcherBuildId = config::kLauncherBuildIdentity;
    c.launcherCalibrationVersion = kSeedCalibrationVersion;
    c.launchKind = repair ? "repair" : "normal";
  });
}

void set_startup_maintenance_deferred() {
  update_startup_context([](StartupContext& c) { c.launcherMaintenance = "deferred"; });
}

void set_startup_maintenance_checked() {
  update_startup_context([](StartupContext& c) { c.launcherMaintenance = "checked"; });
}

void set_startup_launch_first_install() {
  update_startup_context([](StartupContext& c) { c.launchKind = "first-install"; });
}

void set_startup_launch_update() {
  update_startup_context([](StartupContext& c) { c.launchKind = "update"; });
}

void set_startup_selection_saved_profile() {
  update_startup_context([](StartupContext& c) { c.selectionReason = "saved-profile"; });
}

void set_startup_selection_calibration() {
  update_startup_context([](StartupContext& c) { c.selectionReason = "calibration"; });
}

void set_startup_selection_from_mode(std::string_view mode) {
  const char* reason = mode == "manual" ? "manual-selection" : "saved-profile";
  update_startup_context([reason](StartupContext& c) { c.selectionReason = reason; });
}

void set_startup_selection_recovery() {
  update_startup_context([](StartupContext& c) { c.selectionReason = "recovery"; });
}

void set_startup_selection_manual() {
  update_startup_context([](StartupContext& c) { c.selectionReason = "manual-selection"; });
}

// All six edits are stored together or not at all. The request and its reason have to change as a
// pair: resetting the reason to "unknown" while a request of false stayed would break the software
// rule and lose the whole rollback. Build id, calibration versions, maintenance, package contract
// and available backends are kept.
void set_startup_launch_rollback() {
  update_startup_context([](StartupContext& c) {
    c.launchKind = "rollback";
    c.selectionReason = "saved-profile";
    c.supervised = false;
    c.requestedBackend.reset();
    c.requestedSoftware.reset();
    c.softwareReason = "unknown";
  });
}

json::Value attach_startup_context(std::string_view kind, json::Value data,
                                   const std::optional<StartupContext>& context) {
  // Points into the by-value parameter, so the set below edits the very value that is returned and
  // not the caller's copy.
  json::Object* object = data.if_object();
  if ((kind != "runtime-error" && kind != "boot") || object == nullptr || !context) return data;
  auto startup = json::to_value(*context);
  // If the context cannot be turned into a value, the data goes back without it and the event is
  // not lost.
  if (startup) object->set("startup", std::move(*startup));
  return data;
}

#ifdef NORVA_TESTING
namespace test_hooks {
void reset_startup_context() {
  Snapshot& s = snapshot();
  std::lock_guard lock(s.mutex);
  s.context.reset();
  s.broken = false;
}
}  // namespace test_hooks
#endif

}  // namespace norva::diagnostics
