// The parsed failure rules table: the storage operations of an update with the checkpoint each
// one names, and the rules in priority order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.h"

namespace norva::launcher {

struct StorageOperation {
  std::string operation;  // the context message of one storage step, lower case
  std::string checkpoint;
};
NORVA_RECORD(StorageOperation, operation, checkpoint);
NORVA_RECORD_SKIP_UNKNOWN(StorageOperation);

struct FailureRule {
  std::string reason;
  std::string code;
  std::string checkpoint;
  std::vector<std::string> prefixes;  // lower case
};
NORVA_RECORD(FailureRule, reason, code, checkpoint, prefixes);
NORVA_RECORD_SKIP_UNKNOWN(FailureRule);

struct FailureRuleTable {
  std::vector<StorageOperation> storage_operations;
  std::vector<FailureRule> rules;
};
NORVA_RECORD(FailureRuleTable, storage_operations, rules);
NORVA_RECORD_SKIP_UNKNOWN(FailureRuleTable);

// Nothing when the text is not such a table: bad JSON, a required member missing, anything
// after the object. Members beside the declared ones (the explanations) are skipped.
std::optional<FailureRuleTable> parse_failure_table(std::string_view text);

// The embedded table, parsed once per process on first use and kept read-only; null when it
// could not be parsed (also remembered).
const FailureRuleTable* load_failure_table();

}  // namespace norva::launcher
