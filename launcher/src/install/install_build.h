// Installation of one signed release artifact as a client build under the
// package root: download, extraction into "versions\.<token>", the manifest
// and entrypoint checks, and activation by one rename.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "base/error.h"
#include "base/http/http.h"
#include "launcher/src/install/download.h"
#include "launcher/src/release/decision.h"
#include "launcher/src/state/launcher_state.h"

namespace norva::launcher {

// An installed build and the SHA-256 of the inventory of what the install wrote into its folder
// (`inventory_sha256_hex`), hashed from the bytes as they were written: what the folder must still
// hold to be booted again without a new download.
struct InstalledPackage {
  InstalledBuild build;
  std::string contentSha256;
};

// Puts the artifact's verified package at `destination`, a path that does not
// exist yet. Whatever it leaves there is deleted afterwards.
using FetchPackage = std::function<base::Result<void>(const std::filesystem::path& destination)>;

// Downloads the artifact with `client` (progress reported from inside the
// download) and installs it. Starts no boot, writes no journal.
base::Result<InstalledPackage> install_build(const std::filesystem::path& package_root, const http::Client& client,
                                             const UpdateArtifact& artifact, const DownloadProgress& progress);

#ifdef NORVA_TESTING
// install_build with the download replaced by `fetch`, for tests only: the
// shipped program installs nothing that did not come through the download.
base::Result<InstalledPackage> install_fetched_build(const std::filesystem::path& package_root,
                                                     const UpdateArtifact& artifact, const FetchPackage& fetch);
#endif

}  // namespace norva::launcher
