// What the user reads after a failed launcher run: one localised message and one diagnostic
// code, never the technical error chain.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shared/src/language.h"
#include "shared/src/message_table.h"

namespace norva::launcher {

struct LauncherMessage {
  shared::MessageId message;
  std::string code;
  bool operator==(const LauncherMessage&) const = default;
};

// The entry and code for a failed run's error text (its error chain in the one-line form):
// the first of an ordered list of text tests that holds decides.
LauncherMessage choose_launcher_message(std::string_view error_text);

// "<message>\n\n<label>: <code>" in the given language.
std::string format_launcher_message(const LauncherMessage& message, shared::Language language);

// choose_launcher_message in the language of resolve_language.
std::string describe_launcher_error(std::string_view error_text);

// The text speaks of a full disk (the system's English or Portuguese words, or error 112).
bool is_disk_full_text(std::string_view text);

// The message for a classified update storage failure; nothing for any other text, and nothing
// for an unlabelled storage failure whose cause is a full disk (the disk-full test shows it).
std::optional<shared::MessageId> storage_failure_message(std::string_view text);

// The message for a network failure: by the classified reason when the diagnosis is a network
// one, otherwise "services unreachable".
shared::MessageId network_failure_message(std::string_view text);

bool is_offline_cache_reason(std::string_view reason);

}  // namespace norva::launcher
