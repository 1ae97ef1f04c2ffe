/*
 * Converts release requests between the nested struct used in the program and the flat JSON object
 * with eight string keys. Reading goes from the JSON value through the wire record to the struct,
 * and writing takes the opposite path, so both directions share one list of keys.
 */
#include "launcher/src/release/release_request.h"

namespace norva::launcher {
namespace {

// The flat wire form; the record layer reads and writes it.
struct ReleaseRequestWire {
  std::string productId;
  std::string component;
  std::string platform;
  std::string arch;
  std::string channel;
  std::string currentVersion;
  std::string buildId;
  std::string installationId;
};
// These names are the JSON keys and their order is the order in the written body, so a rename or a
// move changes the wire format.
NORVA_RECORD(ReleaseRequestWire, productId, component, platform, arch, channel, currentVersion, buildId,
             installationId);

// Filled by position, and all the fields are strings, so the compiler would not notice two swapped
// ones.
ReleaseRequestWire to_wire(const ReleaseRequest& r) {
  const ReleaseIdentity& id = r.identity;
  return {id.productId, id.component, id.platform, id.arch, id.channel, r.currentVersion, r.buildId, r.installationId};
}

ReleaseRequest from_wire(ReleaseRequestWire w) {
  return {
      {std::move(w.productId), std::move(w.component), std::move(w.platform), std::move(w.arch), std::move(w.channel)},
      std::move(w.currentVersion),
      std::move(w.buildId),
      std::move(w.installationId)};
}

}  // namespace

ReleaseIdentity build_release_identity() { return {"norva-ambervoltic", "client", "windows", "x86_64", "beta"}; }

base::Result<ReleaseRequest> read_release_request(const json::Value& value) {
  // Stops an array of eight values, the positional form, before the record reader sees it.
  if (!value.if_object()) return std::unexpected(json::invalid_type(value, "struct ReleaseRequest"));
  auto wire = json::read_record_value<ReleaseRequestWire>(value);
  if (!wire) return std::unexpected(std::move(wire.error()));
  return from_wire(std::move(*wire));
}

}  // namespace norva::launcher

namespace norva::json {

Result<launcher::ReleaseRequest> JsonTraits<launcher::ReleaseRequest>::read(const Value& value) {
  return launcher::read_release_request(value);
}

void JsonTraits<launcher::ReleaseRequest>::write(std::string& out, const launcher::ReleaseRequest& request) {
  write_record(out, launcher::to_wire(request));
}

}  // namespace norva::json
