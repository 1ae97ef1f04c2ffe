// The compatibility key: validity, and forming one from the client's probe
// file, its runtime folder and the engine packages that are complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/record.h"
#include "launcher/src/graphics/model/graphics_backend.h"
#include "launcher/src/graphics/model/graphics_records.h"

namespace norva::launcher {

inline constexpr uint64_t kMaxProbeBytes = 1024;
inline constexpr uint64_t kMaxRuntimeFileBytes = 67'108'864;
// Fed first into every selection digest; never changes, or every stored key stops matching.
inline constexpr std::string_view kSelectionDigestTag = "5a1f0c7e93b2d846";

// "graphics-compatibility-probe.json", written by the client in its probe run.
struct Probe {
  uint32_t schemaVersion = 0;
  uint32_t calibrationVersion = 0;
  std::string clientKey;
  std::string environmentKey;
};
NORVA_RECORD(Probe, schemaVersion, calibrationVersion, clientKey, environmentKey);

bool is_valid_compatibility_key(const Key& key);
inline bool same_compatibility_key(const Key& a, const Key& b) { return a == b; }

// The bit of a backend in `backendMask` (0 for a code without one).
uint16_t backend_mask_bit(GraphicsBackend backend);
// The bits of the backends that the complete engine packages allow.
uint16_t backend_mask_for_packages(EnginePackageFlags packages);

// The first 16 lowercase hex digits of the digest over the tag and the four
// runtime files under `folder` (missing ones as "absent"); none when a file
// cannot be read or is larger than 64 MiB.
std::optional<std::string> selection_digest(const std::filesystem::path& folder);

// The key of a probe run; none on any failure, nothing reported.
std::optional<Key> compatibility_key_from_probe(const std::filesystem::path& probe_file,
                                                const std::filesystem::path& runtime_folder,
                                                EnginePackageFlags packages);

}  // namespace norva::launcher
