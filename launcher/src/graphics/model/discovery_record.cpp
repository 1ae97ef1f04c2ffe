/*
 * Reads the journal's list of adapter discovery records and checks their content. Parsing does not
 * apply the content rules, so a parsed list still has to go through are_valid_discovery_records,
 * which turns the whole list down at the first bad record.
 */
#include "launcher/src/graphics/model/discovery_record.h"

#include <set>

#include "launcher/src/graphics/model/graphics_backend.h"
#include "launcher/src/graphics/model/graphics_text.h"

namespace norva::launcher {

base::Result<std::vector<GraphicsAdapterDiscoveryRecord>> parse_discovery_record(std::string_view text) {
  return json::read_record<std::vector<GraphicsAdapterDiscoveryRecord>>(text);
}

bool is_outcome_word(std::string_view text) {
  if (text.empty() || text.size() > kMaxOutcomeBytes) return false;
  for (char c : text) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && c != '_' && c != '-') return false;
  }
  return true;
}

bool are_valid_discovery_records(std::span<const GraphicsAdapterDiscoveryRecord> records) {
  if (records.size() > kMaxDiscoveryRecords) return false;
  std::set<std::string_view> backends;
  for (const auto& r : records) {
    // The set holds views into the records' own strings, which outlive it. A repeated backend name
    // fails the insert and with it the list.
    if (!parse_backend_name(r.backend) || !backends.insert(r.backend).second) return false;
    if (!is_outcome_word(r.outcome)) return false;
    if (r.detail && (r.detail->size() > kMaxDiscoveryDetailBytes || contains_control_character(*r.detail)))
      return false;
    if (r.reportedAdapters > kMaxReportedAdapters || r.hardwareAdapters > r.reportedAdapters) return false;
  }
  return true;
}

}  // namespace norva::launcher
