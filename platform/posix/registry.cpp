// No registry on POSIX: this stand-in keeps registry users testable. Each key is one small text
// file in $XDG_CONFIG_HOME/norva-registry (or ~/.config/norva-registry), named by the key's path
// (ASCII-lowercased and percent-encoded, since registry paths ignore case), holding one line per
// value: "sz:<name>:<text>" or "dword:<name>:<decimal>" with ':', '%' and control bytes encoded.
#include "platform/registry.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/posix/os_error.h"

namespace norva::platform {

using base::Result;
using posix::fail_errno;

namespace {

namespace fs = std::filesystem;

// One decoded line of a key file. The name keeps the case it was written with; lookups compare it
// ignoring case.
struct StoredValue {
  std::string name;
  RegistryValue value;
};

// A relative or empty variable is skipped, so the store never depends on the working folder. With
// neither variable absolute, this fails.
Result<fs::path> store_root() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return fs::path(config) / "norva-registry";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return fs::path(home) / ".config" / "norva-registry";
  return base::fail("pasta pessoal do usuario desconhecida");
}

// ASCII only and independent of the locale: bytes of multi-byte UTF-8 characters pass unchanged,
// so accented letters still differ by case.
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

// `keep` must reject '%', or percent_decode could not undo the result. A backslash (0x5c) becomes
// "%5c"; the lowercase digits matter to delete_registry_tree, which searches for that text.
std::string percent_encode(std::string_view text, bool (*keep)(char)) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : text) {
    if (keep(c)) {
      out += c;
    } else {
      // Unsigned first, since a negative char would give a negative index into kHex.
      auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    unsigned value = 0;
    // Two digits must follow: "%4" has size 2, so 0 + 2 >= 2 rejects it, while "%41" passes.
    if (i + 2 >= text.size()) return std::nullopt;
    auto [ptr, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    // from_chars stops at the first character that is not a hex digit, so "%4g" ends one short and
    // is refused.
    if (ec != std::errc() || ptr != text.data() + i + 3) return std::nullopt;
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

// Both '/' and '\' get encoded, so a key at any depth is one flat file in the store folder.
bool keep_in_file_name(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || (c >= 'A' && c <= 'Z');
}
// Encoding ':' and line ends keeps the two separators and the one-line-per-value layout
// unambiguous. Bytes from 0x80 up stay readable as UTF-8.
bool keep_in_line(char c) { return static_cast<unsigned char>(c) >= 0x20 && c != ':' && c != '%' && c != 0x7f; }

// Like the registry: components separated by '\', none empty.
bool valid_key_path(std::string_view key_path) {
  if (key_path.empty() || key_path.front() == '\\' || key_path.back() == '\\') return false;
  return key_path.find("\\\\") == std::string_view::npos && key_path.find('\0') == std::string_view::npos;
}

// `Software\App` becomes "software%5capp", the same for any ASCII casing of the path.
std::string file_stem(std::string_view key_path) {
  std::string lowered(key_path);
  for (char& c : lowered) c = to_lower(c);
  return percent_encode(lowered, keep_in_file_name);
}

Result<fs::path> key_file(std::string_view key_path) {
  if (!valid_key_path(key_path)) return fail_errno(EINVAL);
  auto root = store_root();
  if (!root) return root;
  std::string name = file_stem(key_path) + ".key";
  // Leaves room for the ".tmp" that save_values appends: 250 + 4 stays within the usual 255-byte
  // limit for a file name.
  if (name.size() > 250) return fail_errno(ENAMETOOLONG);
  return *root / name;
}

// Undoes format_values: "dword:Count:42" gives the name "Count" and the number 42. A malformed
// line gives nullopt, which load_values skips, so the next save drops that line from the file.
std::optional<StoredValue> parse_line(std::string_view line) {
  size_t first = line.find(':');
  // Without a first ':' the search starts at the end and finds nothing, so the single check below
  // covers both separators.
  size_t second = line.find(':', first == std::string_view::npos ? line.size() : first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view type = line.substr(0, first);
  auto name = percent_decode(line.substr(first + 1, second - first - 1));
  auto text = percent_decode(line.substr(second + 1));
  if (!name || !text) return std::nullopt;
  if (type == "sz") return StoredValue{*name, *text};
  uint32_t number = 0;
  auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), number);
  // Refuses unknown types, empty text, trailing characters and numbers beyond 32 bits, such as
  // 4294967296.
  if (type != "dword" || ec != std::errc() || ptr != text->data() + text->size()) return std::nullopt;
  return StoredValue{*name, number};
}

// A file that cannot be opened is an error, not an empty list; an empty file is a key with no
// values.
Result<std::vector<StoredValue>> load_values(const fs::path& file) {
  auto opened = File::open(file, {});
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto content = opened->read_up_to(16 * 1024 * 1024);
  if (!content) return std::unexpected(std::move(content.error()));
  std::vector<StoredValue> values;
  std::string_view rest = *content;
  while (!rest.empty()) {
    // Without a final newline, find gives npos and min turns it into the rest of the text, so the
    // last line is still parsed.
    size_t end = std::min(rest.find('\n'), rest.size());
    if (auto value = parse_line(rest.substr(0, end))) values.push_back(std::move(*value));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return values;
}

std::string format_values(const std::vector<StoredValue>& values) {
  std::string out;
  for (const auto& stored : values) {
    bool is_text = std::holds_alternative<std::string>(stored.value);
    std::string text = is_text ? std::get<std::string>(stored.value) : std::to_string(std::get<uint32_t>(stored.value));
    out += is_text ? "sz:" : "dword:";
    out += percent_encode(stored.name, keep_in_line) + ':' + percent_encode(text, keep_in_line) + '\n';
  }
  return out;
}

// Replaces the key file as a whole, so a reader never sees half of it.
Result<void> save_values(const fs::path& file, const std::vector<StoredValue>& values) {
  fs::path temporary = file;
  temporary += ".tmp";
  auto out = File::open(temporary, {.access = FileAccess::write, .creation = Creation::create_always});
  if (!out) return std::unexpected(std::move(out.error()));
  if (auto written = out->write_all(format_values(values)); !written) return written;
  return move_replace(temporary, file);
}

Result<void> set_value(const std::string& key_path, std::string_view name, RegistryValue value) {
  auto file = key_file(key_path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto values = load_values(*file);
  if (!values) return std::unexpected(std::move(values.error()));
  auto same_name = [&](const StoredValue& stored) { return equal_ignoring_case(stored.name, name); };
  // Removes the old entry under any casing, so a name stays unique and takes the casing of the
  // latest write.
  std::erase_if(*values, same_name);
  values->push_back({std::string(name), std::move(value)});
  return save_values(*file, *values);
}

}  // namespace

RegistryKey::RegistryKey(RegistryKey&& other) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept = default;
RegistryKey::~RegistryKey() = default;

// Works by path: each call reloads the key file and replaces it whole.
Result<void> RegistryKey::set_string(std::string_view name, std::string_view value) {
  return set_value(key_path_, name, std::string(value));
}

Result<void> RegistryKey::set_dword(std::string_view name, uint32_t value) { return set_value(key_path_, name, value); }

Result<RegistryKey> create_registry_key(std::string_view key_path) {
  auto file = key_file(key_path);
  if (!file) return std::unexpected(std::move(file.error()));
  // The store folder must exist before the loop below can create key files in it.
  if (auto made = platform::create_directories(file->parent_path()); !made)
    return std::unexpected(std::move(made.error()));
  // Every parent key exists too, as after RegCreateKeyW.
  for (size_t end = 0; end != std::string_view::npos;) {
    // For `a\b\c` the levels are `a`, `a\b` and the whole path; the last search gives npos, which
    // substr takes as the full length and which ends the loop. Starting at 1 skips nothing, as
    // key_file has already refused a leading backslash.
    end = key_path.find('\\', end + 1);
    auto level = key_file(key_path.substr(0, end));
    if (!level) return std::unexpected(std::move(level.error()));
    // open_always, not create_always, so a key that already exists keeps its values.
    auto opened = File::open(*level, {.access = FileAccess::write, .creation = Creation::open_always});
    if (!opened) return std::unexpected(std::move(opened.error()));
  }
  return RegistryKey(std::string(key_path));
}

Result<RegistryValue> read_registry_value(std::string_view key_path, std::string_view name) {
  auto file = key_file(key_path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto values = load_values(*file);
  if (!values) return std::unexpected(std::move(values.error()));
  for (const auto& stored : *values) {
    if (equal_ignoring_case(stored.name, name)) return stored.value;
  }
  // The key was readable but has no such value; a key file that fails to open returns its own
  // error above.
  return fail_errno(ENOENT);
}

Result<bool> registry_key_exists(std::string_view key_path) {
  auto file = key_file(key_path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto present = platform::symlink_status(*file);
  if (present) return true;
  // Only not_found means absent. A bad path or a denied lookup stays an error, so callers do not
  // mistake it for a missing key.
  if (present.error().os_kind() == base::OsErrorKind::not_found) return false;
  return std::unexpected(std::move(present.error()));
}

Result<void> delete_registry_value(std::string_view key_path, std::string_view name) {
  auto file = key_file(key_path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto values = load_values(*file);
  if (!values) return std::unexpected(std::move(values.error()));
  auto same_name = [&](const StoredValue& stored) { return equal_ignoring_case(stored.name, name); };
  // Returns before saving when nothing matched, leaving the file untouched.
  if (std::erase_if(*values, same_name) == 0) return fail_errno(ENOENT);
  return save_values(*file, *values);
}

Result<void> delete_registry_tree(std::string_view key_path) {
  auto file = key_file(key_path);
  if (!file) return std::unexpected(std::move(file.error()));
  // Checked first so that a missing key is an error, even if files of its subkeys remain.
  if (auto present = platform::symlink_status(*file); !present) return std::unexpected(std::move(present.error()));
  auto entries = platform::list_directory(file->parent_path());
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::string stem = file_stem(key_path);
  // The encoded backslash keeps siblings apart: deleting `app` takes "app%5csub.key" but leaves
  // "app2.key".
  std::string subkey_prefix = stem + "%5c";
  for (const auto& entry : *entries) {
    std::string name = entry.name.native();
    // Other names, such as a leftover ".key.tmp", are passed over.
    if (!name.ends_with(".key")) continue;
    std::string_view entry_stem(name.data(), name.size() - 4);
    if (entry_stem != stem && !entry_stem.starts_with(subkey_prefix)) continue;
    // Stops at the first failure; files removed before it stay removed.
    if (auto removed = platform::remove_file(file->parent_path() / entry.name); !removed) return removed;
  }
  return {};
}

}  // namespace norva::platform
