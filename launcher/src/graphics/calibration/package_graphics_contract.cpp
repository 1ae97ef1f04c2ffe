#include "launcher/src/graphics/calibration/package_graphics_contract.h"

#include <array>
#include <charconv>

#include "platform/directory_reader.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace norva::launcher {
namespace {

// A marker holds its own name and a line feed; anything larger is not one and is never read.
constexpr uint64_t kMarkerMaxBytes = 128;
// A package root with more entries than this and no exact marker is not classified.
constexpr int kMaxScannedEntries = 64;
constexpr uint32_t kMaxMarkerVersion = 1000;

constexpr std::array<std::string_view, 3> kEnginePackageMarkers = {"norva-native-d3d11-v1", "norva-angle-d3d11-v1",
                                                                   "norva-skia-gpu-v1"};

PackageGraphicsContract invalid() { return {std::string(kContractInvalid), std::nullopt}; }

bool refused_kind(const platform::FileStatus& status) {
  return status.kind == platform::FileKind::directory || status.kind == platform::FileKind::link;
}

// The whole file, links not followed, when it holds exactly `name` and one line feed.
bool holds_own_name(const std::filesystem::path& path, std::string_view name) {
  auto file = platform::File::open(path, {.follow_links = false});
  if (!file) return false;
  auto text = file->read_up_to(kMarkerMaxBytes + 1);
  return text && text->size() == name.size() + 1 && text->starts_with(name) && text->back() == '\n';
}

// The digits after the prefix: one optional "+", then an unsigned 32-bit decimal number.
std::optional<uint32_t> parse_marker_version(std::string_view rest) {
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return value;
}

enum class ExactMarker { absent, compatible, invalid };

ExactMarker look_up_exact_marker(const std::filesystem::path& path, std::string_view name) {
  auto status = platform::symlink_status(path);
  if (!status) {
    return status.error().os_kind() == base::OsErrorKind::not_found ? ExactMarker::absent : ExactMarker::invalid;
  }
  if (refused_kind(*status) || status->size > kMarkerMaxBytes) return ExactMarker::invalid;
  return holds_own_name(path, name) ? ExactMarker::compatible : ExactMarker::invalid;
}

// The version of the one well-formed marker of another version in the folder, nothing when there
// is none, or an error when the folder cannot be classified.
struct ScanResult {
  bool invalid = false;
  std::optional<uint32_t> version;
};
constexpr ScanResult kUnclassifiable{true, std::nullopt};

ScanResult scan_for_other_marker(const std::filesystem::path& package_dir) {
  auto reader = platform::DirectoryReader::open(package_dir);
  if (!reader) return kUnclassifiable;
  ScanResult result;
  for (int examined = 0;; ++examined) {
    auto entry = reader->next();
    if (!entry) return kUnclassifiable;
    if (!*entry) return result;
    if (examined == kMaxScannedEntries) return kUnclassifiable;
    const std::string name = platform::path_to_utf8((*entry)->name);
    if (!name.starts_with(kContractMarkerPrefix)) continue;
    auto version = parse_marker_version(std::string_view(name).substr(kContractMarkerPrefix.size()));
    if (!version || *version < 1 || *version > kMaxMarkerVersion || result.version) return kUnclassifiable;
    auto status = (*entry)->status ? base::Result<platform::FileStatus>(*(*entry)->status) : reader->status(**entry);
    if (!status || refused_kind(*status) || status->size > kMarkerMaxBytes) return kUnclassifiable;
    if (!holds_own_name(package_dir / (*entry)->name, name)) return kUnclassifiable;
    result.version = version;
  }
}

bool any_engine_package_marker(const std::filesystem::path& package_dir) {
  for (auto marker : kEnginePackageMarkers) {
    if (platform::symlink_status(package_dir / platform::path_from_utf8(marker))) return true;
  }
  return false;
}

}  // namespace

PackageGraphicsContract probe_package_graphics_contract(const std::filesystem::path& package_dir, uint32_t version) {
  const std::string name = std::string(kContractMarkerPrefix) + std::to_string(version);
  switch (look_up_exact_marker(package_dir / platform::path_from_utf8(name), name)) {
    case ExactMarker::compatible:
      return {std::string(kContractCompatible), version};
    case ExactMarker::invalid:
      return invalid();
    case ExactMarker::absent:
      break;
  }
  const ScanResult scan = scan_for_other_marker(package_dir);
  if (scan.invalid) return invalid();
  if (scan.version) {
    return {std::string(*scan.version < version ? kContractLegacy : kContractUnsupported), scan.version};
  }
  if (any_engine_package_marker(package_dir)) return invalid();
  return {std::string(kContractLegacy), std::nullopt};
}

}  // namespace norva::launcher
