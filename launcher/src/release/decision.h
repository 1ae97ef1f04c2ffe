// The signed release decision: what the control plane answered, for which
// request, until when, and which builds it offers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "base/json/record.h"
#include "launcher/src/release/release_request.h"

namespace norva::launcher {

// Read and kept with the decision; no check looks at its values.
struct PolicySummary {
  std::string key;
  uint64_t revision = 0;
  std::string mode;
  bool enabled = false;
  std::string latestVersion;
  std::string minimumVersion;
  uint16_t rolloutBasisPoints = 0;
  bool requireExactBuild = false;
  bool requireClientMetadata = false;
  bool allowNewerVersions = false;
  uint64_t offlineGraceSeconds = 0;
  std::optional<std::string> mandatoryAfter;
  bool operator==(const PolicySummary&) const = default;
};
NORVA_RECORD(PolicySummary, key, revision, mode, enabled, latestVersion, minimumVersion, rolloutBasisPoints,
             requireExactBuild, requireClientMetadata, allowNewerVersions, offlineGraceSeconds, mandatoryAfter);

// One installable build (a ZIP package).
struct UpdateArtifact {
  std::string version;
  std::string buildId;
  std::string url;
  std::string sha256;
  uint64_t sizeBytes = 0;
  bool operator==(const UpdateArtifact&) const = default;
};
NORVA_RECORD(UpdateArtifact, version, buildId, url, sha256, sizeBytes);

struct DecisionPayload {
  uint32_t schemaVersion = 0;
  std::string issuedAt;           // RFC 3339
  std::string validUntil;         // RFC 3339, expiry online
  std::string offlineValidUntil;  // RFC 3339, expiry from the cache
  ReleaseRequest request;         // echoed by the control plane
  std::optional<PolicySummary> policy;
  std::string decision;  // "allow", "blocked", "update_required", "update_available"
  std::string reason;
  bool allowed = false;
  bool enforced = false;
  std::optional<uint16_t> rolloutBucket;
  std::optional<UpdateArtifact> updateArtifact;
  std::optional<UpdateArtifact> fallbackArtifact;
  bool operator==(const DecisionPayload&) const = default;
};
NORVA_RECORD(DecisionPayload, schemaVersion, issuedAt, validUntil, offlineValidUntil, request, policy, decision, reason,
             allowed, enforced, rolloutBucket, updateArtifact, fallbackArtifact);

// Reads the decoded payload bytes of an envelope strictly.
base::Result<DecisionPayload> read_decision_payload(std::span<const uint8_t> bytes);

}  // namespace norva::launcher
