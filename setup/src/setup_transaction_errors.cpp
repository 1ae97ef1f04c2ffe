#include "setup/src/setup_transaction_errors.h"

#include <array>

#include "base/text/text.h"
#include "shared/src/message_table.h"

namespace norva::setup {

namespace {

constexpr std::array<std::string_view, 6> kDiskFullPhrases = {"not enough space",    "no space left",
                                                              "espaco insuficiente", "espaço insuficiente",
                                                              "nao ha espaco",       "não há espaço"};
constexpr std::array<std::string_view, 4> kBusyPhrases = {"acesso negado", "access is denied", "permission denied",
                                                          "sendo usado por outro processo"};

// The system error numbers of the same conditions on each host: a full disk; a denied access, a
// file in use by another program or a locked range (ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION
// are otherwise "general" on every Windows not in Portuguese).
#ifdef _WIN32
constexpr std::array<int, 1> kDiskFullCodes = {112};
constexpr std::array<int, 3> kBusyCodes = {5, 32, 33};
#else
constexpr std::array<int, 2> kDiskFullCodes = {28, 122};    // ENOSPC, EDQUOT
constexpr std::array<int, 4> kBusyCodes = {13, 1, 16, 26};  // EACCES, EPERM, EBUSY, ETXTBSY
#endif

// "os error N" with exactly that number: "os error 5" is not found inside "os error 53".
bool contains_os_error(std::string_view text, int code) {
  const std::string phrase = "os error " + std::to_string(code);
  for (size_t at = text.find(phrase); at != std::string_view::npos; at = text.find(phrase, at + 1)) {
    const size_t end = at + phrase.size();
    if (end == text.size() || text[end] < '0' || text[end] > '9') return true;
  }
  return false;
}

template <size_t N, size_t M>
bool matches(std::string_view text, const std::array<std::string_view, N>& phrases, const std::array<int, M>& codes) {
  for (int code : codes)
    if (contains_os_error(text, code)) return true;
  for (auto phrase : phrases)
    if (text.find(phrase) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::string describe_setup_error_in(std::string_view raw_message, shared::Language language) {
  const std::string lowered = base::lower_ascii(raw_message);
  shared::MessageId entry = shared::MessageId::setup_failed;
  std::string_view code = "NRV-SETUP-001";
  if (matches(lowered, kDiskFullPhrases, kDiskFullCodes)) {
    entry = shared::MessageId::setup_disk_full;
    code = "NRV-STO-002";
  } else if (matches(lowered, kBusyPhrases, kBusyCodes)) {
    entry = shared::MessageId::setup_busy;
    code = "NRV-SETUP-002";
  }
  const auto& table = shared::message_table(language);
  std::string text(table[entry]);
  text += "\n\n";
  text += table[shared::MessageId::diagnostic_code_label];
  text += ": ";
  text += code;
  return text;
}

std::string describe_setup_error(std::string_view raw_message) {
  return describe_setup_error_in(raw_message, shared::resolve_language());
}

}  // namespace norva::setup
