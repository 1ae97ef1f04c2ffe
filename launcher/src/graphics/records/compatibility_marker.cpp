/*
 * Stores the profile of a confirmed boot as a small JSON marker and turns such a marker back into
 * a profile for the next boot. Writing uses schema 8 only, while reading takes schemas 1 to 8 and
 * asks for more as the number rises. A read goes from the capped file through the parser to
 * boot_profile_from_compatibility_marker, which gives a whole profile or none.
 */
#include "launcher/src/graphics/records/compatibility_marker.h"

#include "launcher/src/graphics/model/graphics_feature.h"
#include "launcher/src/graphics/model/graphics_text.h"
#include "launcher/src/graphics/records/record_store.h"

namespace norva::launcher {
namespace {

// Relies on feature codes running from 0 without gaps up to kFeatureCount. The adapter fields stay
// unset, so the profile names no adapter.
GraphicsBootProfile safe_profile() {
  GraphicsBootProfile profile;
  profile.backend = kBackendDx12;
  profile.aaSamples = 1;
  for (uint8_t code = 0; code < kFeatureCount; ++code)
    profile.disabledFeatures.insert(static_cast<GraphicsFeature>(code));
  return profile;
}

}  // namespace

std::optional<GraphicsCompatibilityMarker> parse_compatibility_marker(std::string_view text) {
  return parse_record<GraphicsCompatibilityMarker>(text);
}

base::Result<void> write_compatibility_marker(const std::filesystem::path& data_folder, std::string_view build_id,
                                              const GraphicsBootProfile& profile) {
  GraphicsCompatibilityMarker marker;
  marker.schemaVersion = kCompatibilityMarkerSchema;
  marker.buildId = std::string(build_id);
  marker.backend = std::string(backend_name(profile.backend));
  // The set keeps feature-code order.
  for (GraphicsFeature feature : profile.disabledFeatures) marker.disabledFeatures.emplace_back(feature_name(feature));
  marker.softwareRenderer = profile.software;
  marker.antialiasingSamples = profile.aaSamples;
  marker.adapterSelector = profile.adapterSelector;
  marker.adapterKind = profile.adapterKind;
  // The text is complete before the file is touched, so a marker that cannot be turned into JSON
  // leaves the stored one in place.
  auto text = json::to_json_checked(marker);
  if (!text) return std::unexpected(std::move(text.error()));
  return replace_file_without_backup(data_folder / kCompatibilityMarkerFile, *text);
}

std::optional<GraphicsBootProfile> boot_profile_from_compatibility_marker(const GraphicsCompatibilityMarker& m,
                                                                          std::string_view build_id) {
  // Comes before the schema is looked at, so even a schema 1 marker of another build gives
  // nothing.
  if (m.buildId != build_id) return std::nullopt;
  const uint32_t schema = m.schemaVersion;
  // The other fields are ignored here: a schema 1 marker naming vulkan with 2 samples still boots
  // dx12 with 1.
  if (schema == 1) return safe_profile();
  if (schema == 0 || schema > 8) return std::nullopt;
  GraphicsBootProfile profile;
  // From schema 4 the backend name is required, and a missing, null or unknown one refuses the
  // marker. Below 4 a name that is present is not read.
  if (schema >= 4) {
    auto backend = m.backend ? parse_backend_name(*m.backend) : std::nullopt;
    if (!backend) return std::nullopt;
    profile.backend = *backend;
  } else {
    profile.backend = kBackendDx12;
  }
  // One unknown name refuses the whole marker; skipping it would turn a disabled feature back on.
  // Repeated names fold into one.
  auto features = feature_set_from_names(m.disabledFeatures);
  if (!features) return std::nullopt;
  profile.disabledFeatures = std::move(*features);
  // A count of 3 gives 1 sample at schema 4 and no profile at schema 5.
  if (m.antialiasingSamples == 1 || m.antialiasingSamples == 2 || m.antialiasingSamples == 4) {
    profile.aaSamples = m.antialiasingSamples;
  } else if (schema >= 5) {
    return std::nullopt;
  } else {
    profile.aaSamples = 1;
  }
  if (schema >= 7) {
    profile.adapterSelector = m.adapterSelector;
    profile.adapterKind = m.adapterKind;
    // The writer leaves both out for a boot that named no adapter (a package without the
    // calibration contract); the boot decides whether such a profile still fits the package.
    const bool no_adapter = schema == kCompatibilityMarkerSchema && !m.adapterSelector && !m.adapterKind;
    // A software boot skips the adapter rules. Otherwise selector and kind must both be present
    // and well formed, or both be absent at schema 8. One without the other is refused, and so is
    // schema 7 without either.
    if (!m.softwareRenderer && !no_adapter &&
        !(m.adapterSelector && is_adapter_selector_text(*m.adapterSelector) && m.adapterKind &&
          is_known_adapter_kind(*m.adapterKind))) {
      return std::nullopt;
    }
  }
  // Applies to the older schemas too, though below 4 the backend is dx12 already and the check
  // passes.
  if (m.softwareRenderer && profile.backend != kBackendDx12 && profile.backend != kBackendNativeDirect2d) {
    return std::nullopt;
  }
  profile.software = m.softwareRenderer;
  return profile;
}

std::optional<GraphicsBootProfile> read_boot_compatibility_marker(const std::filesystem::path& data_folder,
                                                                  std::string_view build_id) {
  auto marker = read_record_file(data_folder / kCompatibilityMarkerFile, kMaxCompatibilityMarkerBytes,
                                 parse_compatibility_marker);
  if (!marker) return std::nullopt;
  return boot_profile_from_compatibility_marker(*marker, build_id);
}

}  // namespace norva::launcher
