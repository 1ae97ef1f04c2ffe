/*
 * Loads, checks and saves the player's engine choice, and derives one from the setup marker when
 * no usable choice exists. The path readers only parse; version and range are judged separately,
 * and read_renderer_preference joins both steps. The migration starts with that read and returns a
 * derived choice only once it has been written.
 */
#include "launcher/src/graphics/records/renderer_preference.h"

#include "launcher/src/graphics/model/graphics_backend.h"
#include "launcher/src/graphics/records/record_store.h"

namespace norva::launcher {

// Parsing accepts whatever fits the field types, so the range is enforced here: no number, 1 and
// 10 pass, 0 and 11 fail.
bool is_usable_renderer_preference(const GraphicsRendererPreference& p) {
  return p.schemaVersion == 1 && (!p.engineNumber || (*p.engineNumber >= 1 && *p.engineNumber <= 10));
}

std::optional<GraphicsRendererPreference> read_renderer_preference_file(const std::filesystem::path& path) {
  return read_record_file(path, kMaxRendererPreferenceBytes, parse_record<GraphicsRendererPreference>);
}

base::Result<void> write_renderer_preference(const std::filesystem::path& path,
                                             const GraphicsRendererPreference& preference) {
  return write_record_with_backup(path, preference);
}

std::optional<LegacyChoice> read_legacy_choice_file(const std::filesystem::path& path) {
  return read_record_file(path, kMaxLegacyChoiceBytes, parse_record<LegacyChoice>);
}

std::optional<GraphicsRendererPreference> read_renderer_preference(const std::filesystem::path& data_folder) {
  const auto path = data_folder / kRendererPreferenceFile;
  auto preference = read_renderer_preference_file(path);
  // The backup stands in only for a main file that gives no record. One that parses but fails the
  // check below yields none, whatever the backup holds.
  if (!preference) preference = read_renderer_preference_file(backup_sibling(path));
  if (!preference || !is_usable_renderer_preference(*preference)) return std::nullopt;
  return preference;
}

base::Result<GraphicsRendererPreference> migrate_legacy_manual_choice(const std::filesystem::path& data_folder) {
  if (auto usable = read_renderer_preference(data_folder)) return *usable;
  const auto setup = data_folder / kSetupMarkerFile;
  auto legacy = read_legacy_choice_file(setup);
  if (!legacy) legacy = read_legacy_choice_file(backup_sibling(setup));
  GraphicsRendererPreference preference{1, std::nullopt};
  // The match is exact, so "Manual" does not count. An unknown backend name leaves the number
  // empty, and that automatic choice is written too, which stops later calls from consulting the
  // marker again.
  if (legacy && legacy->schemaVersion == 2 && legacy->selectionMode == "manual") {
    if (auto backend = parse_backend_name(legacy->selectedBackend))
      preference.engineNumber = backend_engine_number(*backend);
  }
  if (auto written = write_renderer_preference(data_folder / kRendererPreferenceFile, preference); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return preference;
}

}  // namespace norva::launcher
