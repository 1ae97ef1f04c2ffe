#include "launcher/src/failure/failure_table.h"

#include "launcher/src/failure/failure_rules.h"

namespace norva::launcher {

std::optional<FailureRuleTable> parse_failure_table(std::string_view text) {
  auto table = json::read_record<FailureRuleTable>(text);
  if (!table) return std::nullopt;
  return std::move(*table);
}

const FailureRuleTable* load_failure_table() {
  // A function-local static is initialised once, also under concurrent first calls.
  static const std::optional<FailureRuleTable> table = parse_failure_table(failure_rules_text());
  return table ? &*table : nullptr;
}

}  // namespace norva::launcher
