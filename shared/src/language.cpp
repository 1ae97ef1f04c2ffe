/*
 * Chooses the message language by trying sources in order. resolve_language gathers the user's
 * locale name and the client's config folder, and resolve_language_from weighs them: a usable
 * stored preference wins, then the locale, then English. Both the stored locale and the system's
 * pass through language_from_locale, so they follow the same matching rules. A problem with the
 * preference file shows up as an empty optional, which moves the choice to the next source.
 */
#include "shared/src/language.h"

#include "base/files/file_io.h"
#include "base/text/text.h"
#include "platform/folders.h"
#include "shared/src/application_folders.h"

namespace norva::shared {

std::optional<Language> language_from_locale(std::string_view locale) {
  // Trimming and lowering come first so that the comparisons below can be exact: " PT_br " becomes
  // "pt_br", then "pt-br" in the loop.
  std::string tag = base::lower_ascii(base::trim_unicode_white_space(locale));
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  // Only the part before the first "-" counts: "es-419" gives "es". Without a "-", find returns
  // npos and substr keeps the whole tag, so "pt" still matches while "ptx" does not. "-pt" gives
  // an empty part and matches nothing. The view points into tag, which must stay unchanged while
  // it is in use.
  const std::string_view language = std::string_view(tag).substr(0, tag.find('-'));
  if (language == "pt") return Language::portuguese;
  if (language == "en") return Language::english;
  if (language == "es") return Language::spanish;
  return std::nullopt;
}

namespace {

std::optional<Language> stored_language(const std::filesystem::path& client_config) {
  // A file over the size limit fails here just as a missing one does, and both leave the choice to
  // the locale.
  auto bytes = base::read_file_capped(client_config / kLanguagePreferenceFileName, kLanguagePreferenceMaxBytes);
  if (!bytes) return std::nullopt;
  auto preference = json::read_record<StoredLanguagePreference>(*bytes);
  // Only schema version 1 is accepted; text that does not parse as the record is treated like an
  // absent preference.
  if (!preference || preference->schema_version != 1) return std::nullopt;
  // A locale outside the three languages gives nothing here, so "fr" in the file leaves the
  // system's choice standing instead of forcing English.
  return language_from_locale(preference->locale);
}

}  // namespace

Language resolve_language_from(std::string_view locale_name,
                               const std::optional<std::filesystem::path>& client_config) {
  // Worked out first because it is the fallback for both a missing folder and an unusable
  // preference. "es-ES" gives Spanish, "de-DE" gives English.
  const Language locale_language = language_from_locale(locale_name).value_or(Language::english);
  if (!client_config) return locale_language;
  return stored_language(*client_config).value_or(locale_language);
}

Language resolve_language() {
  // These names must match the folder the client writes to: they lead to "Quillet\Quillet Native
  // Ambervoltic\config" under the roaming folder.
  auto folders = resolve_ambervoltic_app_dirs("", "Quillet", "Quillet Native");
  std::optional<std::filesystem::path> config;
  if (folders) config = folders->config;
  return resolve_language_from(platform::user_locale_name(), config);
}

}  // namespace norva::shared
