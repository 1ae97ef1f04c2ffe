/*
 * Joins the online error and the cache refusal into one text, with a leading phrase when the pair
 * is a known offline situation. The phrase comes from classifying both inputs: the online error
 * must be a transport failure before the refusal is looked at. Without a match the joined text
 * simply has no prefix.
 */
#include "launcher/src/failure/release_unavailable.h"

#include "base/text/text.h"
#include "launcher/src/failure/failure_classification.h"

namespace norva::launcher {
namespace {

// Kept in lower case, because just the incoming text is lowered before the comparison.
constexpr std::string_view kOtherInstallation = "resposta de release pertence a outra instalacao ou build";

std::string_view offline_prefix(std::string_view online_error, std::string_view cache_refusal) {
  const auto online = classify_failure_text(online_error);
  if (!online || online->reason != "release-transport-failed") return {};
  const auto refusal = classify_failure_text(cache_refusal);
  if (!refusal) return {};
  if (refusal->reason == "offline-cache-expired") return "consulta indisponivel com autorizacao offline expirada: ";
  // The reason alone is too wide: "resposta pertence a outro produto" is also a
  // request-binding-mismatch, so the exact sentence is required too.
  if (refusal->reason == "request-binding-mismatch" &&
      is_other_installation_message(base::trim_unicode_white_space(cache_refusal))) {
    return "consulta indisponivel com autorizacao offline de outra instalacao ou build: ";
  }
  return {};
}

}  // namespace

std::string describe_release_unavailable(std::string_view online_error, std::string_view cache_refusal) {
  std::string out(offline_prefix(online_error, cache_refusal));
  out += "control plane indisponivel (";
  out += online_error;
  out += "); cache recusado (";
  out += cache_refusal;
  out += ')';
  return out;
}

bool is_other_installation_message(std::string_view text) {
  // Lowering ASCII letters keeps the length, so a text of another size is refused without being
  // copied.
  return text.size() == kOtherInstallation.size() && base::lower_ascii(text) == kOtherInstallation;
}

}  // namespace norva::launcher
