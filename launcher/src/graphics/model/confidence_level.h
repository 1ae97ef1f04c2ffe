// The confidence class of a measurement.
#pragma once

#include <cstdint>
#include <string_view>

namespace norva::launcher {

enum class ConfidenceLevel : uint8_t { low = 0, medium = 1, high = 2 };

inline constexpr double kHighConfidence = 0.82;
inline constexpr double kMediumConfidence = 0.68;

// High from 0.82, medium from 0.68, low below (and for NaN).
constexpr ConfidenceLevel confidence_level_of(double confidence) {
  if (confidence >= kHighConfidence) return ConfidenceLevel::high;
  if (confidence >= kMediumConfidence) return ConfidenceLevel::medium;
  return ConfidenceLevel::low;
}

constexpr std::string_view confidence_level_name(ConfidenceLevel level) {
  switch (level) {
    case ConfidenceLevel::high:
      return "high";
    case ConfidenceLevel::medium:
      return "medium";
    case ConfidenceLevel::low:
      break;
  }
  return "low";
}

}  // namespace norva::launcher
