// The language of the user-facing messages: the game client's stored preference, else the
// user's locale, else English. Nothing is cached: each message asks again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/record.h"

namespace norva::shared {

// Index of a message table.
enum class Language : uint8_t { portuguese = 0, english = 1, spanish = 2 };

// "pt-BR", " PT_br ", "es-419", "en" and the like; nothing for any other language.
std::optional<Language> language_from_locale(std::string_view locale);

// "language.json" in the game client's config folder. The file belongs to the client: it is
// only read here, never written.
struct StoredLanguagePreference {
  uint8_t schema_version = 0;
  std::string locale;
};
NORVA_RECORD(StoredLanguagePreference, schema_version, locale);
NORVA_RECORD_SKIP_UNKNOWN(StoredLanguagePreference);

inline constexpr std::string_view kLanguagePreferenceFileName = "language.json";
inline constexpr uint64_t kLanguagePreferenceMaxBytes = 1024;

// Never fails: every problem falls back one step, and the last step is English.
Language resolve_language();

// resolve_language with the user's locale name and the client's config folder (none when the
// system gives no folders) passed in.
Language resolve_language_from(std::string_view locale_name, const std::optional<std::filesystem::path>& client_config);

}  // namespace norva::shared
