// The saved automatic choice, "graphics-automatic-selection.json".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "launcher/src/graphics/model/graphics_records.h"
#include "launcher/src/graphics/model/profile_key.h"

namespace norva::launcher {

inline constexpr uint64_t kMaxSavedChoiceBytes = 4096;

bool is_saved_choice_origin(std::string_view word);

// The full path is the caller's (the folder with "graphics-automatic-selection.json").
base::Result<void> write_automatic_selection(const std::filesystem::path& path, const SavedChoice& choice);

struct SavedChoiceProfile {
  GraphicsBootProfile profile;
  std::string origin;
};

// The offered profile the file names, while build, key, fingerprint and audit
// context still hold; the file alone counts (never its backup).
std::optional<SavedChoiceProfile> read_saved_choice(const std::filesystem::path& data_folder,
                                                    const GraphicsSetupMarker& marker,
                                                    std::span<const GraphicsBootProfile> offered);

}  // namespace norva::launcher
