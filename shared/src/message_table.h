// The user-facing texts in the three languages. Entry 0 is the label printed before a
// diagnostic code; every other entry is a message of two paragraphs separated by a blank line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shared/src/language.h"

namespace norva::shared {

enum class MessageId : uint8_t {
  diagnostic_code_label = 0,
  clock_mismatch,
  already_running,
  incompatible_version,
  update_disk_full,
  update_access_denied,
  update_file_busy,
  update_prepare_failed,
  update_security_failed,
  version_not_available,
  reinstall_failed,
  services_unreachable,
  version_query_failed,
  download_failed,
  download_refused,
  download_rate_limited,
  graphics_start_failed,
  startup_check_failed,
  emergency_graphics_too_slow,
  graphics_mode_discarded,
  open_failed,
  setup_disk_full,
  setup_busy,
  setup_failed,
};

inline constexpr std::size_t kMessageCount = 24;

struct MessageTable {
  std::array<std::string_view, kMessageCount> texts;

  std::string_view operator[](MessageId id) const { return texts[static_cast<std::size_t>(id)]; }
};

// Indexed by Language: Portuguese, English, Spanish.
extern const std::array<MessageTable, 3> kMessageTables;

inline const MessageTable& message_table(Language language) {
  return kMessageTables[static_cast<std::size_t>(language)];
}

}  // namespace norva::shared
