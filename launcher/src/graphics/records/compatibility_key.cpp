/*
 * Builds the key that ties calibration records to a client, an environment, a set of runtime files
 * and the available backends. The client and environment parts come from a probe file, the
 * selection part is a digest of files in the runtime folder, and the mask is worked out from the
 * engine packages. If any part is missing or out of range, there is no key at all rather than a
 * partial one.
 */
#include "launcher/src/graphics/records/compatibility_key.h"

#include <array>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/text/text.h"
#include "launcher/src/boot/engine_packages.h"
#include "launcher/src/graphics/records/record_store.h"
#include "platform/file.h"

namespace norva::launcher {
namespace {

// The order and the spelling of these names enter the digest, so changing either gives a different
// selectionKey for the same files.
constexpr std::array<std::string_view, 4> kRuntimeFiles = {"angle-d3d11/av_libGLESv2.dll", "skia-gpu/msvcp140.dll",
                                                           "skia-gpu/vcruntime140.dll", "skia-gpu/vcruntime140_1.dll"};
constexpr size_t kChunkBytes = 65'536;

// Feeds the file whole, or "absent" when there is none; false on any other failure.
bool feed_file(base::Sha256& hasher, const std::filesystem::path& path) {
  auto file = platform::File::open(path, {.follow_links = true});
  if (!file) {
    // A missing file is a valid state with its own digest; any other open error stops the digest,
    // so an unreadable file is not mistaken for a missing one.
    if (file.error().os_kind() != base::OsErrorKind::not_found) return false;
    hasher.update(std::string_view("absent"));
    return true;
  }
  auto size = file->size();
  if (!size || *size > kMaxRuntimeFileBytes) return false;
  std::vector<std::byte> buffer(kChunkBytes);
  uint64_t total = 0;
  for (;;) {
    auto got = file->read(buffer);
    if (!got) return false;
    if (*got == 0) break;
    total += *got;
    // A file that grew while it was read is held to the same limit.
    if (total > kMaxRuntimeFileBytes) return false;
    hasher.update(std::span(reinterpret_cast<const uint8_t*>(buffer.data()), *got));
  }
  return true;
}

}  // namespace

// The upper bound 1023 is the sum of the ten bits from 1 to 512 in backend_mask_bit, so a new bit
// needs a new bound.
bool is_valid_compatibility_key(const Key& key) {
  return key.schemaVersion == 1 && key.calibrationVersion == 11 && base::is_ascii_hex(key.clientKey, 16) &&
         base::is_ascii_hex(key.selectionKey, 16) && base::is_ascii_hex(key.environmentKey, 64) &&
         key.backendMask >= 1 && key.backendMask <= 1023;
}

// An unlisted backend gives 0 and so adds nothing to a mask.
uint16_t backend_mask_bit(GraphicsBackend backend) {
  switch (backend) {
    case kBackendDx12:
      return 1;
    case kBackendNativeD3d11:
      return 2;
    case kBackendNativeDirect2d:
      return 4;
    case kBackendVulkan:
      return 8;
    case kBackendGl:
      return 16;
    case kBackendDx11:
      return 32;
    case kBackendDx11Efficient:
      return 64;
    case kBackendDx11Fl10_1:
      return 128;
    case kBackendDx11Fl10_0:
      return 256;
    case kBackendNativeSkiaGpu:
      return 512;
    default:
      return 0;
  }
}

uint16_t backend_mask_for_packages(EnginePackageFlags packages) {
  uint16_t mask = 0;
  for (GraphicsBackend backend : boot_backend_order(packages.angle, packages.native_d3d11, packages.skia_gpu)) {
    mask |= backend_mask_bit(backend);
  }
  return mask;
}

// Each name is hashed before its content, which ties the bytes to their file. The 16 characters
// kept are the first 8 bytes of the SHA-256 digest.
std::optional<std::string> selection_digest(const std::filesystem::path& folder) {
  base::Sha256 hasher;
  hasher.update(kSelectionDigestTag);
  for (std::string_view relative : kRuntimeFiles) {
    hasher.update(relative);
    if (!feed_file(hasher, folder / std::filesystem::path(relative))) return std::nullopt;
  }
  auto digest = hasher.finish();
  return base::to_hex(digest).substr(0, 16);
}

std::optional<Key> compatibility_key_from_probe(const std::filesystem::path& probe_file,
                                                const std::filesystem::path& runtime_folder,
                                                EnginePackageFlags packages) {
  auto probe = read_record_file(probe_file, kMaxProbeBytes, parse_record<Probe>);
  if (!probe) return std::nullopt;
  uint16_t mask = backend_mask_for_packages(packages);
  auto selection = selection_digest(runtime_folder);
  if (!selection) return std::nullopt;
  // A zero mask means the packages offer no listed backend, and is_valid_compatibility_key would
  // refuse it too.
  if (probe->schemaVersion != 1 || probe->calibrationVersion != 11 || !base::is_ascii_hex(probe->clientKey, 16) ||
      !base::is_ascii_hex(probe->environmentKey, 64) || mask == 0) {
    return std::nullopt;
  }
  return Key{.schemaVersion = 1,
             .calibrationVersion = 11,
             .clientKey = probe->clientKey,
             .selectionKey = std::move(*selection),
             .environmentKey = probe->environmentKey,
             .backendMask = mask};
}

}  // namespace norva::launcher
