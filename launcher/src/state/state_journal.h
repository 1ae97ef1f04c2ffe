// The A/B state journal: two slot files, each save written to the slot that
// does not hold the newest record, so a save cut off by a crash leaves that
// record readable. Readers take the higher generation, whichever slot.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "launcher/src/state/launcher_state.h"

namespace norva::launcher {

inline constexpr uint64_t kJournalSlotMaxBytes = 262144;

struct StateJournal {
  std::filesystem::path dir;
  uint64_t generation = 0;             // newest valid generation, 0 when none
  std::optional<LauncherState> state;  // as loaded; persist_state never replaces it
  char newest_slot = 0;                // 'a' or 'b' holding that generation, 0 when none
};

base::Result<StateJournal> open_state_journal(const std::filesystem::path& dir);

// Nothing when the slot does not count (missing, not a plain file, empty,
// too large, unparsable, unknown schema, checksum mismatch).
base::Result<std::optional<JournalRecord>> read_journal_slot(const std::filesystem::path& path);

// Writes the state as generation + 1 into the slot not holding the newest
// record, as a new file in place of whatever stood there; advances the
// handle's generation only on success.
base::Result<void> persist_state(StateJournal& journal, const LauncherState& state);

std::string state_checksum(std::string_view bytes);

std::filesystem::path journal_slot_path(const std::filesystem::path& dir, char letter);

}  // namespace norva::launcher
