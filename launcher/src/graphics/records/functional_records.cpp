/*
 * Keeps two records: the functional profile, meaning the backend and adapter a build confirmed,
 * and the binding that ties that profile to a saved device. Reconciling takes the profile from its
 * file, then the backup, then the compatibility marker, and writes it back. Only after that write,
 * and only if a setup marker loads, is the binding updated. The binding is stored only when the
 * setup marker agrees with the profile on every check; otherwise the stored one stays as it is.
 */
#include "launcher/src/graphics/records/functional_records.h"

#include "launcher/src/graphics/model/adapter_candidate.h"
#include "launcher/src/graphics/model/graphics_feature.h"
#include "launcher/src/graphics/model/graphics_text.h"
#include "launcher/src/graphics/model/profile_evidence.h"
#include "launcher/src/graphics/model/selection_audit_rules.h"
#include "launcher/src/graphics/records/compatibility_marker.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/setup_marker_records.h"

namespace norva::launcher {
namespace {

// A software adapter never counts as functional, even though "cpu" may be a known kind elsewhere.
bool is_functional_kind(std::string_view kind) { return kind != "cpu" && is_known_adapter_kind(kind); }

// The backup is tried only when the main file cannot be read or parsed. Whether the values are
// usable is left to the caller.
std::optional<GraphicsFunctionalProfile> read_profile_with_backup(const std::filesystem::path& path) {
  if (auto profile = read_functional_profile_file(path)) return profile;
  return read_functional_profile_file(backup_sibling(path));
}

std::optional<GraphicsFunctionalProfile> profile_from_compatibility_marker(const std::filesystem::path& data_folder) {
  auto marker = read_record_file(data_folder / kCompatibilityMarkerFile, kMaxCompatibilityMarkerBytes,
                                 parse_compatibility_marker);
  if (!marker || marker->schemaVersion != 7) return std::nullopt;
  // The boot marker is read for the build named in the marker itself, so the resulting profile is
  // credited to that build and not to the one now running.
  auto boot = read_boot_compatibility_marker(data_folder, marker->buildId);
  if (!boot) return std::nullopt;
  return functional_profile_for_selection(marker->buildId, *boot);
}

}  // namespace

std::optional<GraphicsFunctionalProfile> read_functional_profile_file(const std::filesystem::path& path) {
  return read_record_file(path, kMaxFunctionalRecordBytes, parse_record<GraphicsFunctionalProfile>);
}

base::Result<void> write_functional_profile(const std::filesystem::path& path,
                                            const GraphicsFunctionalProfile& profile) {
  return write_record_with_backup(path, profile);
}

std::optional<FunctionalBinding> read_functional_binding_file(const std::filesystem::path& path, uint64_t max_bytes) {
  return read_record_file(path, max_bytes, parse_record<FunctionalBinding>);
}

base::Result<void> write_functional_binding(const std::filesystem::path& path, const FunctionalBinding& binding) {
  return write_record_with_backup(path, binding);
}

// Parsing does not check these rules, so a profile read from disk must pass here before it is
// used.
bool is_usable_functional_profile(const GraphicsFunctionalProfile& p) {
  return p.schemaVersion == 1 && is_graphics_build_id_text(p.confirmedByBuild) &&
         parse_backend_name(p.backend).has_value() && is_adapter_selector_text(p.adapterSelector) &&
         is_functional_kind(p.adapterKind);
}

// Gives none for a software profile, a missing selector or kind, or text outside the rules, so a
// selection that could not be read back as usable is not turned into a record.
std::optional<GraphicsFunctionalProfile> functional_profile_for_selection(std::string_view build_id,
                                                                          const GraphicsBootProfile& profile) {
  if (!profile.adapterSelector || !profile.adapterKind || profile.software) return std::nullopt;
  if (!is_functional_kind(*profile.adapterKind) || !is_graphics_build_id_text(build_id) ||
      !is_adapter_selector_text(*profile.adapterSelector)) {
    return std::nullopt;
  }
  return GraphicsFunctionalProfile{1, std::string(build_id), std::string(backend_name(profile.backend)),
                                   *profile.adapterSelector, *profile.adapterKind};
}

// An empty optional means that no source had a profile, and nothing is written then. An error
// means that the profile could not be written.
base::Result<std::optional<GraphicsFunctionalProfile>> reconcile_functional_profile(
    const std::filesystem::path& data_folder) {
  const auto path = data_folder / kFunctionalProfileFile;
  auto candidate = read_profile_with_backup(path);
  // A read but unusable profile is dropped without looking at its backup.
  if (candidate && !is_usable_functional_profile(*candidate)) candidate.reset();
  if (!candidate) candidate = profile_from_compatibility_marker(data_folder);
  if (!candidate) return std::optional<GraphicsFunctionalProfile>();
  // Written also when unchanged: that restores a main file that was read from its backup.
  if (auto written = write_functional_profile(path, *candidate); !written) {
    return std::unexpected(std::move(written.error()));
  }
  // The binding is secondary: without a setup marker it is skipped, and a failure to store it does
  // not change the result.
  if (auto marker = load_setup_marker(data_folder)) update_functional_binding(data_folder, *candidate, *marker);
  return candidate;
}

// Returns quietly at the first check that fails, leaving any stored binding alone. The checks run
// from the marker's general state to the exact device.
void update_functional_binding(const std::filesystem::path& data_folder, const GraphicsFunctionalProfile& p,
                               const GraphicsSetupMarker& m) {
  auto backend = parse_backend_name(p.backend);
  if (!backend || !is_usable_functional_profile(p)) return;
  // The marker must describe a confirmed hardware choice with no other profile still pending.
  if (m.schemaVersion != 2 || m.calibrationVersion != 11 || !m.applicationConfirmed || m.pendingApplicationProfile ||
      m.softwareRenderer) {
    return;
  }
  // Backend, selector and kind must all match; a marker that has moved to another adapter says
  // nothing about this profile.
  if (m.selectedBackend != p.backend || m.selectedAdapterSelector != p.adapterSelector ||
      m.selectedAdapterKind != p.adapterKind) {
    return;
  }
  GraphicsBootProfile boot;
  boot.backend = *backend;
  boot.adapterSelector = p.adapterSelector;
  boot.adapterKind = p.adapterKind;
  if (!profile_has_eligible_candidate(m, p.confirmedByBuild, boot)) return;
  if (!adapter_bindings_are_valid(m.adapterBindings)) return;
  // Points into the marker's list, so it is valid only while the marker is; the record below takes
  // a copy.
  const SavedBinding* found = nullptr;
  for (const auto& b : m.adapterBindings) {
    if (b.backend == p.backend && b.adapterSelector == p.adapterSelector && b.adapterKind == p.adapterKind) {
      found = &b;
      break;
    }
  }
  if (!found) return;
  // The count includes the found binding itself, so 1 means its device key is unique within the
  // backend. If two selectors share a key the count is 2, the device is ambiguous and nothing is
  // stored.
  size_t same_device = 0;
  for (const auto& b : m.adapterBindings) same_device += b.backend == found->backend && b.deviceKey == found->deviceKey;
  if (same_device != 1) return;
  if (!functional_profile_has_selectable_evidence(m.qualifiedProfiles, p)) return;

  FunctionalBinding record{1, p.confirmedByBuild, *found};
  const auto path = data_folder / kFunctionalBindingFile;
  auto stored = read_functional_binding_file(path, kMaxFunctionalRecordBytes);
  if (!stored) stored = read_functional_binding_file(backup_sibling(path), kMaxFunctionalRecordBytes);
  // An empty optional never equals a record, so a missing or unreadable binding goes on to be
  // written, while an equal one costs no write.
  if (stored == record) return;
  if (auto written = write_functional_binding(path, record); !written) {
    // There is no return value, so printing is the only sign of a failed write.
    print_record_error("graphics functional binding unavailable", written.error());
  }
}

}  // namespace norva::launcher
