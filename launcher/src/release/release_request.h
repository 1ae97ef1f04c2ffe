// What the launcher asks the control plane about, and the request it sends.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/record.h"

namespace norva::launcher {

struct ReleaseIdentity {
  std::string productId;
  std::string component;
  std::string platform;
  std::string arch;
  std::string channel;
  bool operator==(const ReleaseIdentity&) const = default;
};
NORVA_RECORD(ReleaseIdentity, productId, component, platform, arch, channel);

// On the wire the identity's five keys stand flat beside the other three.
struct ReleaseRequest {
  ReleaseIdentity identity;
  std::string currentVersion;
  std::string buildId;
  std::string installationId;
  bool operator==(const ReleaseRequest&) const = default;
};

// The client of this product on 64-bit Windows, beta channel. The launcher's
// self-update replaces the component with "launcher".
ReleaseIdentity build_release_identity();

// The echoed request inside a decision: an object with exactly the eight
// keys, each a string; the positional form is not accepted.
base::Result<ReleaseRequest> read_release_request(const json::Value& value);

}  // namespace norva::launcher

namespace norva::json {

// The request body: the eight keys in wire order, compact.
template <>
struct JsonTraits<launcher::ReleaseRequest> {
  static Result<launcher::ReleaseRequest> read(const Value& value);
  static void write(std::string& out, const launcher::ReleaseRequest& request);
};

}  // namespace norva::json
