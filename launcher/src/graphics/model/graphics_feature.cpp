/*
 * Translates between the client's switchable features, their names and the boot stages that carry
 * a name. The place of a name in kFeatureNames is the feature's enum value, so the array and the
 * enum must keep the same order. For the four features, pending_feature_of_stage undoes
 * feature_stage_name.
 */
#include "launcher/src/graphics/model/graphics_feature.h"

#include <algorithm>
#include <array>

namespace norva::launcher {

namespace {

constexpr std::array<std::string_view, 4> kFeatureNames = {"multisampling", "gpu-timer", "max-fps", "fullscreen"};

}  // namespace

std::string_view feature_name(GraphicsFeature feature) {
  const auto code = static_cast<size_t>(feature);
  return code < kFeatureNames.size() ? kFeatureNames[code] : std::string_view();
}

std::string feature_stage_name(GraphicsFeature feature) {
  return "feature_" + std::string(feature_name(feature)) + "_pending";
}

std::string join_feature_names(const std::set<GraphicsFeature>& features) {
  std::string out;
  for (GraphicsFeature feature : features) {  // std::set keeps code order
    if (!out.empty()) out += ',';
    out += feature_name(feature);
  }
  return out;
}

std::optional<std::set<GraphicsFeature>> feature_set_from_names(std::span<const std::string> names) {
  std::set<GraphicsFeature> features;
  for (const std::string& name : names) {
    auto found = std::find(kFeatureNames.begin(), kFeatureNames.end(), name);
    // One unknown name discards the names already collected, so a caller never gets a partial set.
    if (found == kFeatureNames.end()) return std::nullopt;
    features.insert(static_cast<GraphicsFeature>(found - kFeatureNames.begin()));
  }
  return features;
}

std::optional<GraphicsFeature> pending_feature_of_stage(std::string_view stage) {
  constexpr std::string_view kPrefix = "feature_";
  constexpr std::string_view kSuffix = "_pending";
  // The size test matters for "feature_pending": its 15 bytes pass both other tests by sharing one
  // underscore, and the length computed below, 15 - 8 - 8, would wrap around.
  if (!stage.starts_with(kPrefix) || !stage.ends_with(kSuffix) || stage.size() < kPrefix.size() + kSuffix.size())
    return std::nullopt;
  std::string_view name = stage.substr(kPrefix.size(), stage.size() - kPrefix.size() - kSuffix.size());
  for (size_t k = 0; k < kFeatureNames.size(); ++k) {
    if (kFeatureNames[k] == name) return static_cast<GraphicsFeature>(k);
  }
  return std::nullopt;
}

bool is_known_adapter_kind(std::string_view kind) {
  return kind == "cpu" || kind == "virtual" || kind == "other" || kind == "discrete" || kind == "integrated";
}

}  // namespace norva::launcher
