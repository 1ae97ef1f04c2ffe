#include "launcher/src/failure/failure_classification.h"

#include <algorithm>

#include "base/text/text.h"

namespace norva::launcher {
namespace {

constexpr std::string_view kStorageCheckpoint = "update-storage";
constexpr std::string_view kStorageFailedReason = "update-storage-failed";

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Byte length of the first `max_chars` code points of UTF-8 text.
std::size_t prefix_bytes(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!is_continuation_byte(text[at]) && chars++ == max_chars) return at;
  }
  return text.size();
}

// Cuts a piece at every ": " and "; " (they cannot overlap, so one scan does both).
void split_at_separators(std::string_view piece, std::vector<std::string_view>& out) {
  while (out.size() < kMaxFailureSegments) {
    const std::size_t cut = std::min(piece.find(": "), piece.find("; "));
    out.push_back(base::trim_unicode_white_space(piece.substr(0, cut)));
    if (cut == std::string_view::npos) return;
    piece.remove_prefix(cut + 2);
  }
}

// Exactly the prefix, or the prefix directly followed by a colon.
bool segment_matches(std::string_view segment, std::string_view prefix) {
  if (!segment.starts_with(prefix)) return false;
  return segment.size() == prefix.size() || segment[prefix.size()] == ':';
}

bool rule_matches(const FailureRule& rule, const std::vector<std::string_view>& segments) {
  for (const std::string& prefix : rule.prefixes) {
    for (std::string_view segment : segments) {
      if (segment_matches(segment, prefix)) return true;
    }
  }
  return false;
}

// A storage rule names the operation that failed: the segment that equals one of its prefixes
// for an unlabelled storage failure, the segment right after the label for a labelled one.
std::string storage_checkpoint(const FailureRuleTable& table, const FailureRule& rule,
                               const std::vector<std::string_view>& segments) {
  for (std::size_t k = 0; k < segments.size(); ++k) {
    if (std::ranges::find(rule.prefixes, segments[k]) == rule.prefixes.end()) continue;
    const std::size_t operation = rule.reason == kStorageFailedReason ? k : k + 1;
    if (operation >= segments.size()) break;
    for (const StorageOperation& op : table.storage_operations) {
      if (op.operation == segments[operation]) return op.checkpoint;
    }
    break;
  }
  return std::string(kStorageCheckpoint);
}

}  // namespace

json::Value diagnosis_value(const FailureDiagnosis& diagnosis) {
  json::Object failure;
  failure.set("checkpoint", diagnosis.checkpoint);
  failure.set("reason", diagnosis.reason);
  failure.set("stage", "update");
  json::Object out;
  out.set("codes", json::Array{json::Value(diagnosis.code)});
  out.set("failure", std::move(failure));
  out.set("outcome", "update-failed");
  return out;
}

std::string prepare_failure_text(std::string_view text) {
  return base::lower_ascii(text.substr(0, prefix_bytes(text, kMaxFailureTextChars)));
}

std::vector<std::string_view> split_failure_segments(std::string_view prepared) {
  std::vector<std::string_view> out;
  while (out.size() < kMaxFailureSegments) {
    const std::size_t cut = prepared.find_first_of("\n\r()");
    split_at_separators(prepared.substr(0, cut), out);
    if (cut == std::string_view::npos) break;
    prepared.remove_prefix(cut + 1);
  }
  return out;
}

std::optional<FailureDiagnosis> classify_failure_text(const FailureRuleTable& table, std::string_view text) {
  const std::string prepared = prepare_failure_text(text);
  const std::vector<std::string_view> segments = split_failure_segments(prepared);
  const auto rule = std::ranges::find_if(table.rules, [&](const FailureRule& r) { return rule_matches(r, segments); });
  if (rule == table.rules.end()) return std::nullopt;
  // A repair failure that carries a graphics code is left to the graphics codes.
  if (rule->reason.starts_with("repair-") && prepared.find("nrv-gfx-") != std::string::npos) return std::nullopt;
  std::string checkpoint = rule->checkpoint;
  if (checkpoint == kStorageCheckpoint) checkpoint = storage_checkpoint(table, *rule, segments);
  return FailureDiagnosis{rule->code, rule->reason, std::move(checkpoint)};
}

std::optional<FailureDiagnosis> classify_failure_text(std::string_view text) {
  const FailureRuleTable* table = load_failure_table();
  if (table == nullptr) return std::nullopt;
  return classify_failure_text(*table, text);
}

}  // namespace norva::launcher
