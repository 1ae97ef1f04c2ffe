/*
 * Views the payload bytes as text and has the JSON record reader build the DecisionPayload from
 * them.
 */
#include "launcher/src/release/decision.h"

#include <string_view>

namespace norva::launcher {

base::Result<DecisionPayload> read_decision_payload(std::span<const uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return json::read_record<DecisionPayload>(text);
}

}  // namespace norva::launcher
