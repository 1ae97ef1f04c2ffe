/*
 * Writes a Windows shortcut through the shell's link object and, in test builds, reads one back.
 * Both directions enter COM for the length of the call, create the link object and ask it for
 * IPersistFile, the interface that does the file work. Writing sets all fields first and saves
 * last; reading loads first and then queries the fields. The interface pointers are declared after
 * the ComScope, so they are released before COM is left.
 */
#include "platform/shell_link.h"

#include <windows.h>
// after windows.h, which they need
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>

#include "platform/path.h"
#include "platform/win32/text.h"

namespace norva::platform {

namespace {

// The wording, eight hex digits and the bracket make 46 characters, 47 with the terminator, so the
// text just fits in 48 bytes; snprintf would cut a longer wording. Access denied ends in
// "0x80070005)".
std::string hresult_text(HRESULT result) {
  char text[48];
  std::snprintf(text, sizeof(text), "gravacao do atalho falhou (HRESULT 0x%08lX)", static_cast<unsigned long>(result));
  return text;
}

// COM for one call on this thread; uninitialised only when this call initialised it.
class ComScope {
 public:
  // A thread already in a multithreaded apartment gives RPC_E_CHANGED_MODE; owned_ is then false
  // and the call goes on in the COM setup it found.
  ComScope() : owned_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) == S_OK) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (owned_) ::CoUninitialize();
  }

 private:
  bool owned_;
};

// Holds one COM reference and releases it at the end of the scope. Copying is deleted because two
// holders would release the same reference twice.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p_ != nullptr) p_->Release();
  }
  T* operator->() const { return p_; }
  // Overwrites the pointer without releasing it, so pass it only while the pointer is still null.
  T** out() { return &p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

}  // namespace

base::Result<void> create_shell_link(const std::filesystem::path& link, const std::filesystem::path& target,
                                     const std::filesystem::path& working_folder, std::string_view description) {
  ComScope com;
  ComPtr<IShellLinkW> shell_link;
  HRESULT result = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                      reinterpret_cast<void**>(shell_link.out()));
  if (FAILED(result) || shell_link.get() == nullptr) return base::fail("COM nao criou o objeto de atalho");

  const std::wstring target_text = win32::widen(path_to_utf8(target));
  const std::wstring folder_text = win32::widen(path_to_utf8(working_folder));
  const std::wstring description_text = win32::widen(description);
  const std::wstring link_text = win32::widen(path_to_utf8(link));
  // Filled by the QueryInterface step below. The || chain stops at the first result that is not
  // S_OK, so persist is used only once it is set, and `result` still holds the code for the error
  // text. Nothing reaches the disk before Save, and a success code such as S_FALSE counts as
  // failure too.
  ComPtr<IPersistFile> persist;
  // In this order; the first non-zero result ends it.
  if ((result = shell_link->SetPath(target_text.c_str())) != S_OK ||
      (result = shell_link->SetWorkingDirectory(folder_text.c_str())) != S_OK ||
      (result = shell_link->SetIconLocation(target_text.c_str(), 0)) != S_OK ||
      (result = shell_link->SetDescription(description_text.c_str())) != S_OK ||
      (result = shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(persist.out()))) != S_OK ||
      (result = persist->Save(link_text.c_str(), TRUE)) != S_OK)
    return base::fail(hresult_text(result));
  return {};
}

#ifdef NORVA_TESTING

base::Result<ShellLinkContent> read_shell_link(const std::filesystem::path& link) {
  ComScope com;
  ComPtr<IShellLinkW> shell_link;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(shell_link.out()))))
    return base::fail("COM nao criou o objeto de atalho");
  ComPtr<IPersistFile> persist;
  if (FAILED(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(persist.out()))))
    return base::fail("IPersistFile indisponivel");
  // The code is printed in decimal here: 0x80070002 reads as 2147942402.
  if (HRESULT loaded = persist->Load(win32::widen(path_to_utf8(link)).c_str(), STGM_READ); FAILED(loaded))
    return base::fail("atalho nao carregou (" + std::to_string(static_cast<unsigned long>(loaded)) + ")");
  wchar_t buffer[MAX_PATH * 4] = {};
  ShellLinkContent content;
  // SLGP_RAWPATH gives the path as stored, with environment variables left unexpanded. A getter
  // that fails leaves its field at the default instead of failing the read.
  if (SUCCEEDED(shell_link->GetPath(buffer, MAX_PATH * 4, nullptr, SLGP_RAWPATH)))
    content.target = win32::narrow(buffer);
  // The buffer is shared by all getters; emptying it keeps one that succeeds without writing from
  // repeating the previous text.
  buffer[0] = 0;
  if (SUCCEEDED(shell_link->GetWorkingDirectory(buffer, MAX_PATH * 4))) content.working_folder = win32::narrow(buffer);
  buffer[0] = 0;
  if (SUCCEEDED(shell_link->GetDescription(buffer, MAX_PATH * 4))) content.description = win32::narrow(buffer);
  buffer[0] = 0;
  int index = 0;
  if (SUCCEEDED(shell_link->GetIconLocation(buffer, MAX_PATH * 4, &index))) {
    content.icon_path = win32::narrow(buffer);
    content.icon_index = index;
  }
  return content;
}

#endif  // NORVA_TESTING

}  // namespace norva::platform
