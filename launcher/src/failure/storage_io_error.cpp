#include "launcher/src/failure/storage_io_error.h"

#include <cerrno>
#include <initializer_list>

namespace norva::launcher {
namespace {

using base::OsErrorKind;

// The codes each label stands for on this system. An error made with the matching kind (also
// one injected by a test) counts the same.
#ifdef _WIN32
constexpr std::initializer_list<int64_t> kDeniedCodes = {5, 10013};  // access denied, socket access
constexpr std::initializer_list<int64_t> kFullCodes = {39, 112};     // handle disk full, disk full
constexpr std::initializer_list<int64_t> kBusyCodes = {32, 33};      // sharing, lock violation
#else
constexpr std::initializer_list<int64_t> kDeniedCodes = {EACCES, EPERM};
constexpr std::initializer_list<int64_t> kFullCodes = {ENOSPC, EDQUOT};
constexpr std::initializer_list<int64_t> kBusyCodes = {EBUSY, ETXTBSY};
#endif

bool has_code(std::initializer_list<int64_t> codes, int64_t code) {
  for (int64_t c : codes) {
    if (c == code) return true;
  }
  return false;
}

std::string_view label_of(const base::OsError& os) {
  if (has_code(kDeniedCodes, os.code) || os.kind == OsErrorKind::access_denied) {
    return "atualizacao acesso a arquivo negado";
  }
  if (has_code(kFullCodes, os.code) || os.kind == OsErrorKind::disk_full) return "atualizacao sem espaco";
  if (has_code(kBusyCodes, os.code) || os.kind == OsErrorKind::sharing_violation ||
      os.kind == OsErrorKind::lock_violation) {
    return "atualizacao arquivo em uso";
  }
  return {};
}

}  // namespace

std::string classify_storage_io_error(std::string_view context, const base::Error& error) {
  std::string out;
  if (const auto& os = error.os_error()) {
    if (std::string_view label = label_of(*os); !label.empty()) {
      out += label;
      out += ": ";
    }
  }
  out += context;
  out += ": ";
  out += error.to_string();
  return out;
}

}  // namespace norva::launcher
