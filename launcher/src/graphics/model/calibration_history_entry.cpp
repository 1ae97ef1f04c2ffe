/*
 * Parses the remembered hardware profile and judges it in two separate steps. Parsing applies
 * neither the validity check nor the age check, so a parsed entry may still be malformed or too
 * old.
 */
#include "launcher/src/graphics/model/calibration_history_entry.h"

#include "base/saturating.h"
#include "base/text/text.h"
#include "launcher/src/graphics/model/confidence_level.h"
#include "launcher/src/graphics/model/graphics_backend.h"
#include "launcher/src/graphics/model/graphics_feature.h"
#include "launcher/src/graphics/model/graphics_text.h"

namespace norva::launcher {

base::Result<std::optional<GraphicsCalibrationHistoryEntry>> parse_calibration_history_entry(std::string_view text) {
  return json::read_record<std::optional<GraphicsCalibrationHistoryEntry>>(text);
}

bool is_valid_history_entry(const GraphicsCalibrationHistoryEntry& e) {
  if (!parse_backend_name(e.backend) || !is_adapter_selector_text(e.adapterSelector) ||
      !is_known_adapter_kind(e.adapterKind) || !base::is_ascii_hex(e.adapterFingerprint, 16))
    return false;
  if (e.antialiasingSamples != 1 && e.antialiasingSamples != 2 && e.antialiasingSamples != 4) return false;
  // Written as a range test so that NaN fails.
  if (!(e.confidence >= kHighConfidence && e.confidence <= 1.0)) return false;
  // Zero is the default of both numbers, so an entry that never had them set fails here.
  return is_graphics_build_id_text(e.confirmedByBuild) && e.observations != 0 && e.updatedAtUnixMs != 0;
}

bool history_entry_is_recent(const GraphicsCalibrationHistoryEntry& entry, uint64_t now_unix_ms) {
  // The saturating subtraction keeps a future entry from wrapping to a huge age: now 1000 and
  // updated 5000 give 0, not a number near 2^64.
  return base::sub_sat(now_unix_ms, entry.updatedAtUnixMs) <= kHistoryEntryMaxAgeMs;
}

}  // namespace norva::launcher
