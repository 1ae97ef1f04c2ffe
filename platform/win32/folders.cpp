/*
 * Looks up per-user shell folders and the user's locale name. A folder that cannot be found is an
 * error, while a missing locale falls back to "en-US".
 */
#include "platform/folders.h"

#include <windows.h>
// After windows.h: the shell headers need its types.
#include <knownfolders.h>
#include <shlobj.h>

#include <memory>

#include "platform/win32/os_error.h"
#include "platform/win32/text.h"

namespace norva::platform {

using base::Result;

namespace {

// Lets unique_ptr release shell strings with CoTaskMemFree, the counterpart of their allocator.
struct TaskMemFreer {
  void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};

const KNOWNFOLDERID& folder_id(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::local_app_data:
      return FOLDERID_LocalAppData;
    case KnownFolder::roaming_app_data:
      return FOLDERID_RoamingAppData;
    case KnownFolder::desktop:
      return FOLDERID_Desktop;
    case KnownFolder::programs:
      return FOLDERID_Programs;
  }
  return FOLDERID_LocalAppData;
}

}  // namespace

Result<std::filesystem::path> known_folder(KnownFolder folder) {
  wchar_t* raw = nullptr;
  HRESULT result = ::SHGetKnownFolderPath(folder_id(folder), KF_FLAG_DEFAULT, nullptr, &raw);
  // The buffer is freed even when the call fails.
  std::unique_ptr<wchar_t, TaskMemFreer> owned(raw);
  // Checked before `raw` is read, as it is null after a failure. The path below copies the text
  // before `owned` frees it.
  if (FAILED(result)) return std::unexpected(win32::hresult_error(result));
  return std::filesystem::path(std::wstring(raw));
}

std::string user_locale_name() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  int length = ::GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
  // The length counts the NUL: 0 is a failure and 1 an empty name. "de-DE" gives 6, of which 5 are
  // kept.
  if (length <= 1) return "en-US";
  return win32::narrow(std::wstring_view(name, static_cast<size_t>(length - 1)));  // without the NUL
}

}  // namespace norva::platform
