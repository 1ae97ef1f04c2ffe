#include "launcher/src/graphics/records/record_store.h"

#include "base/files/file_io.h"
#include "launcher/src/state/standard_streams.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace norva::launcher {
namespace {

std::filesystem::path sibling(const std::filesystem::path& file, const char* extension) {
  std::filesystem::path result = file;
  result.replace_extension(extension);
  return result;
}

}  // namespace

base::Result<void> remove_file_if_present(const std::filesystem::path& path) {
  // Whatever stands at the name goes, never followed: a folder planted there would otherwise
  // refuse every removal for good.
  return base::clear_path(path);
}

std::filesystem::path temporary_sibling(const std::filesystem::path& file) { return sibling(file, "tmp"); }
std::filesystem::path backup_sibling(const std::filesystem::path& file) { return sibling(file, "bak"); }

std::optional<std::string> read_record_text(const std::filesystem::path& path, uint64_t max_bytes) {
  auto file = platform::File::open(path, {});
  if (!file) return std::nullopt;
  // The size first: an oversized file is refused without reading any of it.
  auto size = file->size();
  if (!size || *size > max_bytes) return std::nullopt;
  auto text = base::read_capped(*file, max_bytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

base::Result<void> replace_file_with_backup(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) {
    if (auto made = platform::create_directories(path.parent_path()); !made) return made;
  }
  // The backup is put in place like the target, never written into: the client writes into this
  // folder too, and a link it left at the backup's name must not carry the record elsewhere.
  return base::replace_file_and_backup(path, temporary_sibling(path), backup_sibling(path), bytes);
}

base::Result<void> replace_file_without_backup(const std::filesystem::path& path, std::string_view bytes) {
  return base::replace_file_through(path, temporary_sibling(path), bytes);
}

base::Result<void> write_json_value_file(const std::filesystem::path& path, const json::Value& value) {
  // The generic form sorts every object's members by key, whatever order they were added in.
  auto sorted = json::read_record_value<json::Value>(value);
  if (!sorted) return std::unexpected(std::move(sorted.error()));
  std::string text;
  json::write_value(text, *sorted);
  return replace_file_with_backup(path, text);
}

base::Result<void> write_setup_marker(const std::filesystem::path& path, const GraphicsSetupMarker& marker) {
  return write_record_with_backup(path, marker);
}

base::Result<void> remove_record_files(const std::filesystem::path& path) {
  if (auto r = remove_file_if_present(path); !r) return r;
  if (auto r = remove_file_if_present(backup_sibling(path)); !r) return r;
  return remove_file_if_present(temporary_sibling(path));
}

void remove_file_with_siblings(const std::filesystem::path& path) {
  (void)base::clear_path(path);
  (void)base::clear_path(temporary_sibling(path));
  (void)base::clear_path(backup_sibling(path));
}

void remove_compatibility_marker(const std::filesystem::path& data_folder) {
  (void)base::clear_path(data_folder / kCompatibilityMarkerFile);
}

void print_record_error(std::string_view text, const base::Error& error) {
  write_standard_error(std::string(text) + ": " + error.to_string() + "\n");
}

}  // namespace norva::launcher
