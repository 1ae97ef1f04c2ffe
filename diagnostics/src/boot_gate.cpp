/*
 * Rebuilds a boot gate from untrusted JSON by copying known keys, one by one, into a new object.
 * An unknown key is left out silently, but a known key with a bad value rejects the whole gate.
 * sanitize_boot_gate first copies texts and scalars, then checks for the required keys, then adds
 * the two nested objects, which are rebuilt in the same way. The later steps read the new object
 * and rely on its values being checked already, so this order must stay.
 */
#include "diagnostics/src/boot_gate.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace norva::diagnostics {
namespace {

using Texts = std::initializer_list<std::string_view>;

// Also bounds measuredFps and minFps, which go through the same check as the durations. The limit
// itself is allowed.
constexpr double kMaxMs = 60000;
constexpr uint64_t kMaxCount = 65535;
constexpr uint64_t kMaxContextRestarts = 3;
// Not an upper limit: maxResponseMs must equal this value exactly.
constexpr double kMaxResponseMs = 250;

bool is_bounded_number(const json::Value& value, double max) {
  const json::Number* n = value.if_number();
  if (n == nullptr) return false;
  double v = n->to_double();
  return v >= 0 && v <= max;  // -0 passes as 0; the reader holds no NaN
}

// A number that to_u64 cannot give as an unsigned integer is refused, as is a value that is no
// number at all.
bool is_bounded_integer(const json::Value& value, uint64_t max) {
  const json::Number* n = value.if_number();
  std::optional<uint64_t> v = n == nullptr ? std::nullopt : n->to_u64();
  return v && *v <= max;
}

bool is_listed_text(const json::Value& value, Texts allowed) {
  const std::string* text = value.if_string();
  return text != nullptr && std::ranges::find(allowed, *text) != allowed.end();
}

// Copies `key` when present and valid; false when present and invalid.
template <class Check>
bool copy_checked(const json::Object& from, json::Object& to, std::string_view key, Check check) {
  // An absent key counts as success; has_required_keys decides later whether it may be missing.
  // After a false, `to` still holds the keys copied before, so the caller must discard it.
  const json::Value* value = from.find(key);
  if (value == nullptr) return true;
  if (!check(*value)) return false;
  to.set(std::string(key), *value);
  return true;
}

// The lambda copies only the view of the list, not its texts. That is enough because the check
// runs before this call returns, while the caller's list still exists.
bool copy_listed(const json::Object& in, json::Object& out, std::string_view key, Texts allowed) {
  return copy_checked(in, out, key, [allowed](const json::Value& v) { return is_listed_text(v, allowed); });
}

// A null "screen" is dropped; a null anywhere else is malformed.
bool copy_texts(const json::Object& in, json::Object& out) {
  const json::Value* screen = in.find("screen");
  // The chain stops at the first bad text. An absent screen passes through copy_listed, while an
  // unlisted one such as "Hub" fails, since the match is exact.
  return copy_listed(in, out, "phase", {"preparation", "initial-window", "visible-window"}) &&
         copy_listed(
             in, out, "reason",
             {"preparation-timeout", "context-unstable", "boot-deadline", "presentation-burst", "ui-unresponsive",
              "confirmed", "awaiting-visible", "preparing", "measuring", "below-minimum-fps"}) &&
         ((screen != nullptr && screen->is_null()) ||
          copy_listed(in, out, "screen", {"login", "hub", "create", "joining", "lobby", "gameplay"})) &&
         copy_listed(in, out, "policy", {"ui-readiness-v1", "gameplay-performance-v1"});
}

bool copy_scalars(const json::Object& in, json::Object& out) {
  // Tests the type and not the value, so false is copied like true.
  for (std::string_view key : {"focusChanged", "sceneChanged", "visible", "focused", "occluded"}) {
    if (!copy_checked(in, out, key, [](const json::Value& v) { return v.if_bool() != nullptr; })) return false;
  }
  for (std::string_view key :
       {"measuredFps", "minFps", "windowMs", "elapsedMs", "preparationMs", "firstPresentDelayMs", "worstIntervalMs"}) {
    // Null is kept in the output for this one key, unlike a null screen, which disappears. For the
    // other numbers null is refused.
    bool nullable = key == "firstPresentDelayMs";
    if (!copy_checked(in, out, key, [nullable](const json::Value& v) {
          return (nullable && v.is_null()) || is_bounded_number(v, kMaxMs);
        })) {
      return false;
    }
  }
  for (std::string_view key : {"frames", "minFrames", "preparationFrames", "contextRestarts"}) {
    // For example, contextRestarts 3 is copied and 4 rejects the gate, while frames may go up to
    // 65535.
    uint64_t max = key == "contextRestarts" ? kMaxContextRestarts : kMaxCount;
    if (!copy_checked(in, out, key, [max](const json::Value& v) { return is_bounded_integer(v, max); })) return false;
  }
  return true;
}

bool has_required_keys(const json::Object& out) {
  // Looks at the copied object, so a key found here has also passed its check.
  for (std::string_view key :
       {"phase", "minFps", "frames", "windowMs", "minFrames", "focusChanged", "sceneChanged", "visible"}) {
    if (out.find(key) == nullptr) return false;
  }
  // The loop has proved that phase is there, so the pointer needs no test. Only the "preparation"
  // phase may come without measuredFps.
  const json::Value* phase = out.find("phase");
  return (phase->if_string() != nullptr && *phase->if_string() == "preparation") || out.find("measuredFps") != nullptr;
}

// All four keys must be present and valid; other keys in the object are dropped.
std::optional<json::Value> rebuild_ui_readiness(const json::Value& value) {
  const json::Object* in = value.if_object();
  if (in == nullptr) return std::nullopt;
  const json::Value* probe_count = in->find("probeCount");
  const json::Value* worst_probe = in->find("worstProbeMs");
  const json::Value* max_response = in->find("maxResponseMs");
  const json::Value* worst_gap = in->find("worstPresentGapMs");
  // worstProbeMs is only tested for presence here, because whether it must be a number or null
  // depends on the count.
  if (probe_count == nullptr || !is_bounded_integer(*probe_count, kMaxCount) || worst_probe == nullptr) {
    return std::nullopt;
  }
  // No probes means no worst time, and the two must agree: 0 with null passes, 0 with 12 fails,
  // and so does 3 with null. The count is known to be a number from the check above.
  bool no_probes = probe_count->if_number()->to_u64() == 0u;
  if (no_probes ? !worst_probe->is_null() : !is_bounded_number(*worst_probe, kMaxMs)) return std::nullopt;
  if (max_response == nullptr || max_response->if_number() == nullptr ||
      max_response->if_number()->to_double() != kMaxResponseMs) {
    return std::nullopt;
  }
  if (worst_gap == nullptr || !is_bounded_number(*worst_gap, kMaxMs)) return std::nullopt;
  json::Object out;
  // Writes the constant instead of the input's number, so 250.0 comes out as the integer 250.
  out.set("maxResponseMs", static_cast<uint64_t>(kMaxResponseMs));
  out.set("probeCount", *probe_count);
  out.set("worstProbeMs", *worst_probe);
  out.set("worstPresentGapMs", *worst_gap);
  return json::Value(std::move(out));
}

// Here "frames" is an array of 2 or 4 counts, unlike the single integer of the same name in the
// gate itself.
std::optional<json::Value> rebuild_coverage(const json::Value& value) {
  const json::Object* in = value.if_object();
  if (in == nullptr) return std::nullopt;
  const json::Value* frames = in->find("frames");
  const json::Value* block_ms = in->find("blockMs");
  const json::Value* min_frames = in->find("minFrames");
  const json::Array* items = frames == nullptr ? nullptr : frames->if_array();
  if (items == nullptr || (items->size() != 2 && items->size() != 4) ||
      !std::ranges::all_of(*items, [](const json::Value& v) { return is_bounded_integer(v, kMaxCount); })) {
    return std::nullopt;
  }
  // The bounded check comes first because it proves that blockMs is a number before it is
  // dereferenced. Of the integers it lets through, only 250 and 500 are accepted: 300 fails.
  if (block_ms == nullptr || !is_bounded_integer(*block_ms, 500) ||
      (block_ms->if_number()->to_u64() != 250u && block_ms->if_number()->to_u64() != 500u)) {
    return std::nullopt;
  }
  if (min_frames == nullptr || !is_bounded_integer(*min_frames, kMaxCount)) return std::nullopt;
  json::Object out;
  out.set("blockMs", *block_ms);
  out.set("frames", *frames);
  out.set("minFrames", *min_frames);
  return json::Value(std::move(out));
}

// "uiReadiness" and the policy "ui-readiness-v1" come only together.
bool add_ui_readiness(const json::Object& in, json::Object& out) {
  // Read from the output, so copy_texts must have run. A policy found there is a listed string,
  // which makes the dereference below valid.
  const json::Value* policy = out.find("policy");
  bool ui_policy = policy != nullptr && *policy->if_string() == "ui-readiness-v1";
  const json::Value* readiness = in.find("uiReadiness");
  // Without readiness data the gate passes under another policy or none, but fails under
  // "ui-readiness-v1".
  if (readiness == nullptr) return !ui_policy;
  if (!ui_policy) return false;
  auto rebuilt = rebuild_ui_readiness(*readiness);
  if (!rebuilt) return false;
  out.set("uiReadiness", std::move(*rebuilt));
  return true;
}

// Optional under every policy, but a malformed coverage rejects the whole gate instead of being
// left out.
bool add_coverage(const json::Object& in, json::Object& out) {
  const json::Value* coverage = in.find("coverage");
  if (coverage == nullptr) return true;
  auto rebuilt = rebuild_coverage(*coverage);
  if (!rebuilt) return false;
  out.set("coverage", std::move(*rebuilt));
  return true;
}

}  // namespace

// Returns a complete checked copy or nothing. Since the chain stops at the first failure, a partly
// filled `out` never reaches the caller.
std::optional<json::Value> sanitize_boot_gate(const json::Value& gate) {
  const json::Object* in = gate.if_object();
  if (in == nullptr) return std::nullopt;
  json::Object out;
  if (!copy_texts(*in, out) || !copy_scalars(*in, out) || !has_required_keys(out) || !add_ui_readiness(*in, out) ||
      !add_coverage(*in, out)) {
    return std::nullopt;
  }
  return json::Value(std::move(out));
}

}  // namespace norva::diagnostics
