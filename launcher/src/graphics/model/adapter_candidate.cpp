/*
 * Reads adapter candidates and device bindings from JSON, checks their limits, and turns a usable
 * candidate into a saved binding. Parsing and validation are separate steps, so a parsed candidate
 * may still be out of range. The saved form carries SHA-256 keys in place of the device's
 * instance, driver version and hardware text.
 */
#include "launcher/src/graphics/model/adapter_candidate.h"

#include <set>
#include <utility>

#include "base/crypto/crypto.h"
#include "base/text/text.h"
#include "launcher/src/graphics/model/adapter_selector.h"
#include "launcher/src/graphics/model/graphics_feature.h"
#include "launcher/src/graphics/model/graphics_text.h"

namespace norva::launcher {

namespace {

bool length_within(std::string_view text, size_t min, size_t max) { return text.size() >= min && text.size() <= max; }

// Accepts digits and dots with at least one nonzero digit: "31.0.1" passes, "0.0.0" and an empty
// text do not. The placing of the dots is not checked, so "1..2" passes.
bool is_driver_version(std::string_view text) {
  bool nonzero_digit = false;
  for (char c : text) {
    if (c != '.' && (c < '0' || c > '9')) return false;
    if (c >= '1' && c <= '9') nonzero_digit = true;
  }
  return nonzero_digit;
}

bool is_hex64(std::string_view text) { return base::is_ascii_hex(text, 64); }

}  // namespace

base::Result<std::vector<GraphicsAdapterCandidate>> parse_adapter_candidate(std::string_view text) {
  return json::read_record<std::vector<GraphicsAdapterCandidate>>(text);
}

base::Result<std::optional<DeviceBinding>> parse_device_binding(std::string_view text) {
  return json::read_record<std::optional<DeviceBinding>>(text);
}

bool is_valid_device_binding(const DeviceBinding& b) {
  if (!length_within(b.deviceInstance, 1, 1024) || !length_within(b.driverVersion, 1, 128) ||
      !length_within(b.hardware, 1, 256))
    return false;
  if (contains_control_character(b.deviceInstance) || contains_control_character(b.driverVersion) ||
      contains_control_character(b.hardware))
    return false;
  return is_driver_version(b.driverVersion);
}

std::optional<SavedBinding> make_adapter_binding(GraphicsBackend backend, const GraphicsAdapterCandidate& candidate) {
  if (!parse_adapter_luid(backend, candidate.selector)) return std::nullopt;
  // Validated again here, so callers need not have run adapter_candidates_are_valid first.
  if (!candidate.deviceBinding || !is_valid_device_binding(*candidate.deviceBinding)) return std::nullopt;
  const DeviceBinding& device = *candidate.deviceBinding;
  SavedBinding binding;
  binding.backend = std::string(backend_name(backend));
  binding.adapterSelector = candidate.selector;
  binding.adapterKind = candidate.kind;
  // Lowercased first, so the same instance written in another letter case keeps its key.
  binding.deviceKey = base::sha256_hex(base::lower_ascii(device.deviceInstance));
  // Driver and hardware share one key, so a driver update changes contextKey but leaves deviceKey
  // alone. The newline keeps the parts apart, as a valid version holds only digits and dots.
  std::string context = device.driverVersion;
  context.append("\n").append(device.hardware);
  binding.contextKey = base::sha256_hex(context);
  return binding;
}

bool adapter_bindings_are_valid(std::span<const SavedBinding> bindings) {
  if (bindings.size() > kMaxAdapterBindings) return false;
  // The views point into the caller's bindings, which outlive this local set.
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const auto& b : bindings) {
    auto backend = parse_backend_name(b.backend);
    if (!backend || !parse_adapter_luid(*backend, b.adapterSelector)) return false;
    if (!is_known_adapter_kind(b.adapterKind) || !is_hex64(b.deviceKey) || !is_hex64(b.contextKey)) return false;
    // A backend and selector pair may occur once; the comparison is exact, so hex digits in
    // another case make a different pair.
    if (!seen.emplace(b.backend, b.adapterSelector).second) return false;
  }
  return true;
}

bool adapter_candidates_are_valid(std::span<const GraphicsAdapterCandidate> candidates) {
  for (const auto& c : candidates) {
    if (!is_adapter_selector_text(c.selector) || !is_known_adapter_kind(c.kind)) return false;
    if (c.label.size() > 256 || c.details.size() > 1024) return false;
    // A missing binding is accepted, but one that is present must be valid.
    if (c.deviceBinding && !is_valid_device_binding(*c.deviceBinding)) return false;
  }
  return true;
}

}  // namespace norva::launcher
