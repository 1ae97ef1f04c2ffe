/*
 * Turns the text of a launcher error into the localized message and diagnostic code shown to the
 * user. The text is lowered once, then tried against graphics, start and update failures in that
 * order, and the first hit wins; text that matches none of them gets a general message. Some
 * checks look for phrases anywhere in the text, while others rely on the failure rules, which
 * match whole segments. Because several phrases are very broad, the order of the checks decides
 * the result and must be kept when one is added.
 */
#include "launcher/src/failure/launcher_error_message.h"

#include <array>

#include "base/text/text.h"
#include "launcher/src/failure/failure_classification.h"

namespace norva::launcher {
namespace {

using shared::MessageId;

bool contains(std::string_view text, std::string_view phrase) { return text.find(phrase) != std::string_view::npos; }

// N is deduced from the array, so phrase lists of different lengths share this one function.
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& phrases) {
  for (std::string_view phrase : phrases) {
    if (contains(text, phrase)) return true;
  }
  return false;
}

// Tried in this order; the first one found is the code shown.
constexpr std::array<std::string_view, 17> kGraphicsCodes = {
    "NRV-GFX-001", "NRV-GFX-002", "NRV-GFX-003", "NRV-GFX-004", "NRV-GFX-005", "NRV-GFX-006",
    "NRV-GFX-007", "NRV-GFX-008", "NRV-GFX-009", "NRV-GFX-010", "NRV-GFX-011", "NRV-GFX-012",
    "NRV-GFX-101", "NRV-GFX-102", "NRV-GFX-103", "NRV-GFX-104", "NRV-GFX-105",
};

// Phrases are compared with text that is already lowered, so an entry containing an ASCII capital
// would never match.
constexpr std::array<std::string_view, 13> kSecurityPhrases = {
    "assinatura",
    "payload de release",
    "envelope de release",
    "resposta de release",
    "artefato de release",
    "sha-256",
    "manifesto assinado",
    "manifesto interno",
    "pacote zip",
    "pacote tentou escapar",
    "links simbolicos",
    "consulta de release saiu de https",
    "redirecionamento de artefato saiu de https",
};

// Accented and plain spellings are both listed because the search compares bytes and does not fold
// accents.
constexpr std::array<std::string_view, 7> kDiskFullPhrases = {
    "os error 112",        "not enough space", "no space left", "espaco insuficiente",
    "espaço insuficiente", "nao ha espaco",    "não há espaço",
};

// These are broad: "download" or "http" may occur in many errors, which is why they are tried only
// after the storage, disk and security checks.
constexpr std::array<std::string_view, 5> kNetworkPhrases = {
    "control plane", "autorizacao offline", "cache recusado", "download", "http",
};

// The codes with a message of their own come before the general list. A text holding both
// nrv-gfx-001 and nrv-gfx-008 is therefore reported as 008, although 001 stands first in the list.
std::optional<LauncherMessage> graphics_message(std::string_view t) {
  if (contains(t, "nrv-setup-002")) return LauncherMessage{MessageId::setup_busy, "NRV-SETUP-002"};
  if (contains(t, "nrv-gfx-008")) return LauncherMessage{MessageId::emergency_graphics_too_slow, "NRV-GFX-008"};
  if (contains(t, "nrv-gfx-009")) return LauncherMessage{MessageId::graphics_mode_discarded, "NRV-GFX-009"};
  if (contains(t, "nrv-gfx-002")) return LauncherMessage{MessageId::startup_check_failed, "NRV-GFX-002"};
  for (std::string_view code : kGraphicsCodes) {
    // The list keeps the upper-case form because that is what is shown; it is lowered here only to
    // match the lowered text.
    if (contains(t, base::lower_ascii(code)))
      return LauncherMessage{MessageId::graphics_start_failed, std::string(code)};
  }
  return std::nullopt;
}

std::optional<LauncherMessage> start_message(std::string_view t) {
  // The issuedat phrase alone does not show a clock problem; the local clock must be mentioned
  // too. The expired online answer is enough by itself.
  if ((contains(t, "issuedat da resposta de release") && contains(t, "relogio local")) ||
      contains(t, "resposta online de release expirou")) {
    return LauncherMessage{MessageId::clock_mismatch, "NRV-UPD-001"};
  }
  if (contains(t, "outra instancia do norva launcher ja esta ativa") ||
      contains(t, "outra instancia do tovrel launcher ja esta ativa")) {
    return LauncherMessage{MessageId::already_running, "NRV-START-002"};
  }
  if (contains(t, "plataforma ou arquitetura ainda nao suportada")) {
    return LauncherMessage{MessageId::incompatible_version, "NRV-START-003"};
  }
  return std::nullopt;
}

std::optional<LauncherMessage> update_message(std::string_view t) {
  // Goes first because storage errors can also contain broad phrases: "nao foi possivel salvar
  // download" would otherwise be taken for a network failure.
  if (auto storage = storage_failure_message(t)) return LauncherMessage{*storage, "NRV-UPD-004"};
  // Catches full-disk errors that no storage rule labelled as such, and gives them a code
  // different from that of the labelled ones.
  if (is_disk_full_text(t)) return LauncherMessage{MessageId::update_disk_full, "NRV-STO-001"};
  // Placed ahead of the security phrases, so an unusable offline cache is reported as a failed
  // version query even if the text also mentions, say, a signature.
  if (auto diagnosis = classify_failure_text(t); diagnosis && is_offline_cache_reason(diagnosis->reason)) {
    return LauncherMessage{MessageId::version_query_failed, "NRV-NET-001"};
  }
  if (contains_any(t, kSecurityPhrases)) return LauncherMessage{MessageId::update_security_failed, "NRV-UPD-002"};
  if (contains(t, "o canal ainda nao publicou uma versao inicial do norva") ||
      contains(t, "o canal ainda nao publicou uma versao inicial do tovrel")) {
    return LauncherMessage{MessageId::version_not_available, "NRV-UPD-003"};
  }
  if (contains_any(t, kNetworkPhrases)) return LauncherMessage{network_failure_message(t), "NRV-NET-001"};
  // Reached only when no network phrase is present, so a reinstall error that mentions a download
  // is shown as a network failure.
  if (contains(t, "nrv-upd-004")) return LauncherMessage{MessageId::reinstall_failed, "NRV-UPD-004"};
  return std::nullopt;
}

}  // namespace

// The helpers expect lowered text, and this is where it is lowered. An empty text matches nothing
// and ends at the general message.
LauncherMessage choose_launcher_message(std::string_view error_text) {
  const std::string t = base::lower_ascii(error_text);
  if (auto message = graphics_message(t)) return *message;
  if (auto message = start_message(t)) return *message;
  if (auto message = update_message(t)) return *message;
  return {MessageId::open_failed, "NRV-START-001"};
}

// The code follows the message after a blank line, behind a label in the same language; the code
// itself is not translated.
std::string format_launcher_message(const LauncherMessage& message, shared::Language language) {
  const shared::MessageTable& table = shared::message_table(language);
  std::string out(table[message.message]);
  out += "\n\n";
  out += table[MessageId::diagnostic_code_label];
  out += ": ";
  out += message.code;
  return out;
}

std::string describe_launcher_error(std::string_view error_text) {
  const shared::Language language = shared::resolve_language();
  return format_launcher_message(choose_launcher_message(error_text), language);
}

// Compares the text as given, so callers must lower it first to match regardless of case.
bool is_disk_full_text(std::string_view text) { return contains_any(text, kDiskFullPhrases); }

// Returns nothing both when no rule matches and when the matching rule is not about storage, which
// lets the caller go on to its next check.
std::optional<MessageId> storage_failure_message(std::string_view text) {
  const auto diagnosis = classify_failure_text(text);
  if (!diagnosis) return std::nullopt;
  const std::string& reason = diagnosis->reason;
  if (reason == "update-file-busy") return MessageId::update_file_busy;
  if (reason == "update-disk-full") return MessageId::update_disk_full;
  if (reason == "update-storage-failed") {
    // Leaves an unlabelled storage failure to the caller's disk-full check. For "nao foi possivel
    // salvar download: x (os error 112)" the rule says update-storage-failed, yet the user is told
    // that the disk is full, with NRV-STO-001.
    if (is_disk_full_text(text)) return std::nullopt;
    return MessageId::update_prepare_failed;
  }
  if (reason == "update-access-denied") return MessageId::update_access_denied;
  return std::nullopt;
}

// Refines the message for text already taken to be a network failure; the caller's code stays
// NRV-NET-001 whichever message is picked.
MessageId network_failure_message(std::string_view text) {
  const auto diagnosis = classify_failure_text(text);
  // A broad phrase such as "http" can bring text here that no rule knows, or that a rule files
  // under another code; both get the general message.
  if (!diagnosis || diagnosis->code != "NRV-NET-001") return MessageId::services_unreachable;
  const std::string& reason = diagnosis->reason;
  if (reason == "download-rate-limited") return MessageId::download_rate_limited;
  if (reason == "download-access-denied") return MessageId::download_refused;
  // Different causes, from a timeout to an incomplete file, share one message because the reason
  // is not shown to the user.
  static constexpr std::array<std::string_view, 6> kDownloadFailed = {
      "download-incomplete",    "download-idle-timeout",   "download-server-error",
      "download-total-timeout", "download-header-timeout", "download-transport-failed",
  };
  for (std::string_view failed : kDownloadFailed) {
    if (reason == failed) return MessageId::download_failed;
  }
  if (reason == "release-transport-failed" || is_offline_cache_reason(reason)) return MessageId::version_query_failed;
  return MessageId::services_unreachable;
}

// Covers just these two reasons. The separate reason offline-cache-expired is not among them and
// ends at services_unreachable in network_failure_message.
bool is_offline_cache_reason(std::string_view reason) {
  return reason == "release-unavailable-cache-binding" || reason == "release-unavailable-cache-expired";
}

}  // namespace norva::launcher
