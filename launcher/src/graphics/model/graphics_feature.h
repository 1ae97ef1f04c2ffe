// Client features that a boot attempt can switch off, and the adapter kinds the client reports.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace norva::launcher {

// In code order; the names are the client's.
enum class GraphicsFeature : uint8_t { multisampling = 0, gpu_timer = 1, max_fps = 2, fullscreen = 3 };

inline constexpr uint8_t kFeatureCount = 4;

// "" for a code outside the four.
std::string_view feature_name(GraphicsFeature feature);
// "feature_<name>_pending", the boot stage that reports the feature being switched on.
std::string feature_stage_name(GraphicsFeature feature);

// The members' names in code order joined by ","; the empty set gives "".
std::string join_feature_names(const std::set<GraphicsFeature>& features);

// The feature of a stage named "feature_<name>_pending".
std::optional<GraphicsFeature> pending_feature_of_stage(std::string_view stage);

// Each name exactly one of the four feature names; any other name gives none.
// Repeats collapse; an empty list gives the empty set.
std::optional<std::set<GraphicsFeature>> feature_set_from_names(std::span<const std::string> names);

// "cpu", "virtual", "other", "discrete" or "integrated", exactly.
bool is_known_adapter_kind(std::string_view kind);

}  // namespace norva::launcher
