// "norva-package.json" at the top of every package.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/record.h"
#include "launcher/src/release/decision.h"

namespace norva::launcher {

inline constexpr const char* kPackageManifestName = "norva-package.json";
inline constexpr uint64_t kPackageManifestMaxBytes = 32768;

struct PackageManifest {
  uint32_t schemaVersion = 0;
  std::string productId;
  std::string component;
  std::string version;
  std::string buildId;
  std::string entrypoint;  // relative to the build folder
  bool operator==(const PackageManifest&) const = default;
};
NORVA_RECORD(PackageManifest, schemaVersion, productId, component, version, buildId, entrypoint);

base::Result<PackageManifest> read_package_manifest(const std::filesystem::path& package_dir);

// The manifest names this product, `component` ("client" or "launcher") and
// exactly the artifact's version and build id.
base::Result<void> check_manifest_matches_artifact(const PackageManifest& manifest, const UpdateArtifact& artifact,
                                                   std::string_view component);

// True when `package_dir`/`entrypoint` is a safe relative path naming a
// regular file (a link is followed).
bool is_package_entrypoint_file(const std::filesystem::path& package_dir, const std::string& entrypoint);

}  // namespace norva::launcher
