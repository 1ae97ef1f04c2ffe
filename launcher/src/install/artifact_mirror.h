// The public mirror of the release artifacts: every package on the product's CDN is also a
// release asset of the mirror repository. Derivation is a pure function of the artifact.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "launcher/src/release/decision.h"

namespace norva::launcher {

// Which CDN addresses have a mirror, and where it lives.
struct MirrorLayout {
  std::vector<std::string> cdnHosts;  // lower case
  std::string mirrorBase;             // https address, no trailing slash
};

// The layout compiled into this build.
const MirrorLayout& artifact_mirror_layout();

// The same artifact (sha256, sizeBytes, version, buildId) at its mirror address, or nothing
// when `artifact.url` does not follow the CDN layout exactly.
std::optional<UpdateArtifact> derive_mirror_artifact(const UpdateArtifact& artifact);
std::optional<UpdateArtifact> derive_mirror_artifact(const UpdateArtifact& artifact, const MirrorLayout& layout);

}  // namespace norva::launcher
