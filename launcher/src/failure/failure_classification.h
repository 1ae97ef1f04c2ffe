// Classification of a failed run's error text (an error chain in its one-line form) by the
// embedded failure rules: the text is cut into segments and the rules' prefixes are looked for
// among them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "launcher/src/failure/failure_table.h"

namespace norva::launcher {

// What the rules say about a failure: its reason, its diagnostic code and the step that failed.
struct FailureDiagnosis {
  std::string code;
  std::string reason;
  std::string checkpoint;
  bool operator==(const FailureDiagnosis&) const = default;
};

// The diagnosis as the generic JSON object that events and the repair result carry:
// {"codes":[code],"failure":{"checkpoint":..,"reason":..,"stage":"update"},"outcome":"update-failed"}
json::Value diagnosis_value(const FailureDiagnosis& diagnosis);

inline constexpr std::size_t kMaxFailureTextChars = 16384;
inline constexpr std::size_t kMaxFailureSegments = 256;

// The first 16384 characters (code points, not bytes) with A to Z lowered.
std::string prepare_failure_text(std::string_view text);

// The prepared text cut at line breaks and parentheses, then at ": " and "; ", each piece
// trimmed; empty pieces included, at most 256.
std::vector<std::string_view> split_failure_segments(std::string_view prepared);

// Nothing when no rule matches, when a repair rule meets a graphics code, or when the embedded
// table could not be read.
std::optional<FailureDiagnosis> classify_failure_text(std::string_view text);
std::optional<FailureDiagnosis> classify_failure_text(const FailureRuleTable& table, std::string_view text);

}  // namespace norva::launcher
