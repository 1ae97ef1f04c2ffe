#include <windows.h>

#include <algorithm>
#include <array>
#include <vector>

#include "platform/process.h"
#include "platform/win32/command_line.h"
#include "platform/win32/file_info.h"
#include "platform/win32/os_error.h"

namespace norva::platform {

using base::Result;
using win32::fail_last;

namespace {

constexpr int kStartAttempts = 3;

// The one handle list of STARTUPINFOEX, deleted on every path. `handles` must stay alive until
// CreateProcessW has run.
class HandleListAttribute {
 public:
  HandleListAttribute() = default;
  HandleListAttribute(const HandleListAttribute&) = delete;
  HandleListAttribute& operator=(const HandleListAttribute&) = delete;
  ~HandleListAttribute() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }

  Result<void> init(std::vector<HANDLE>& handles) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return fail_last();
    list_ = list;
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                     handles.size() * sizeof(HANDLE), nullptr, nullptr))
      return fail_last();
    return {};
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<std::byte> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

Result<void> make_inheritable(HANDLE handle) {
  if (!::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return fail_last();
  return {};
}

// Our own standard handle for the child, as an inheritable copy (ours may not be inheritable);
// none when we have none, as a program started without a console.
Result<UniqueHandle> copy_of_standard(DWORD which) {
  HANDLE ours = ::GetStdHandle(which);
  if (ours == nullptr || ours == INVALID_HANDLE_VALUE) return UniqueHandle();
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), ours, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return fail_last();
  return UniqueHandle(copy);
}

Result<UniqueHandle> open_null_device(bool for_input) {
  HANDLE raw = ::CreateFileW(L"NUL", for_input ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return fail_last();
  UniqueHandle handle(raw);
  if (auto made = make_inheritable(raw); !made) return std::unexpected(std::move(made.error()));
  return handle;
}

// Both ends are created non-inheritable; only the child's end is then made inheritable, and only
// the handle list decides which child gets it.
Result<void> make_pipe(bool child_reads, UniqueHandle& child_end, UniqueHandle& parent_end) {
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) return fail_last();
  UniqueHandle reader(read_end), writer(write_end);
  child_end = std::move(child_reads ? reader : writer);
  parent_end = std::move(child_reads ? writer : reader);
  return make_inheritable(child_end.get());
}

Result<void> plan_stream(int index, StdioMode mode, UniqueHandle& child_end, UniqueHandle& parent_end) {
  static constexpr DWORD kStandard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  Result<UniqueHandle> end;
  switch (mode) {
    case StdioMode::inherit:
      end = copy_of_standard(kStandard[index]);
      break;
    case StdioMode::null:
      end = open_null_device(index == 0);
      break;
    case StdioMode::pipe:
      return make_pipe(index == 0, child_end, parent_end);
    case StdioMode::none:
      return {};
  }
  if (!end) return std::unexpected(std::move(end.error()));
  child_end = std::move(*end);
  return {};
}

// Where the path is short enough the plain absolute form is given, so the child sees its usual
// image path or current folder; beyond MAX_PATH only the "\\?\" form works. A current folder
// also needs room for its trailing separator.
Result<std::wstring> plain_or_long_path(const std::filesystem::path& path, size_t room) {
  auto full = win32::full_path(path);
  if (!full || full->size() + room < MAX_PATH) return full;
  return win32::long_path(path);
}

}  // namespace

Result<StartedProcess> start_process(const ProcessOptions& options) {
  auto application = plain_or_long_path(options.program, 0);
  if (!application) return std::unexpected(std::move(application.error()));
  auto command_line = win32::build_command_line(options.program, options.arguments);
  if (!command_line) return std::unexpected(std::move(command_line.error()));
  Result<std::wstring> environment;
  if (options.environment) {
    environment = win32::build_environment_block(*options.environment);
    if (!environment) return std::unexpected(std::move(environment.error()));
  }
  Result<std::wstring> directory;
  if (options.working_directory) {
    directory = plain_or_long_path(*options.working_directory, 2);
    if (!directory) return std::unexpected(std::move(directory.error()));
  }

  std::array<UniqueHandle, 3> child_ends, parent_ends;
  const std::array<StdioMode, 3> modes{options.stdin_mode, options.stdout_mode, options.stderr_mode};
  std::vector<HANDLE> inherited;
  for (int index = 0; index < 3; ++index) {
    auto planned = plan_stream(index, modes[index], child_ends[index], parent_ends[index]);
    if (!planned) return std::unexpected(std::move(planned.error()));
    HANDLE end = child_ends[index].get();
    // The list refuses duplicates; each end here is its own handle, but stay safe.
    if (end != nullptr && std::find(inherited.begin(), inherited.end(), end) == inherited.end())
      inherited.push_back(end);
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  // With no standard handle at all (a GUI parent started without any) a console child is left to
  // its own console rather than given three empty handles; a stream asked to have none gets an
  // empty handle, which the child would otherwise take over from us.
  const bool handle_less = std::find(modes.begin(), modes.end(), StdioMode::none) != modes.end();
  if (!inherited.empty() || handle_less) startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_ends[0].get();
  startup.StartupInfo.hStdOutput = child_ends[1].get();
  startup.StartupInfo.hStdError = child_ends[2].get();
  // Only the standard handles reach the child, whatever else in this process is inheritable.
  HandleListAttribute attribute;
  if (!inherited.empty()) {
    if (auto listed = attribute.init(inherited); !listed) return std::unexpected(std::move(listed.error()));
    startup.lpAttributeList = attribute.get();
  }
  DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
  if (options.no_window) flags |= CREATE_NO_WINDOW;

  PROCESS_INFORMATION info{};
  // Wine fails the call with ERROR_INTERNAL_ERROR when the new process dies while Wine starts it,
  // before any of its own code runs (seen about once in a few thousand starts on a busy machine);
  // Windows has no such failure. That start alone is tried again, twice at most.
  for (int attempt = 1;; ++attempt) {
    if (::CreateProcessW(application->c_str(), command_line->data(), nullptr, nullptr, !inherited.empty(), flags,
                         options.environment ? environment->data() : nullptr,
                         options.working_directory ? directory->c_str() : nullptr, &startup.StartupInfo, &info))
      break;
    if (::GetLastError() != ERROR_INTERNAL_ERROR || attempt == kStartAttempts) return fail_last();
  }
  UniqueHandle thread(info.hThread);
  StartedProcess started{Process(UniqueHandle(info.hProcess), info.dwProcessId, true), {}, {}, {}};
  if (parent_ends[0].valid()) started.stdin_pipe.emplace(std::move(parent_ends[0]));
  if (parent_ends[1].valid()) started.stdout_pipe.emplace(std::move(parent_ends[1]));
  if (parent_ends[2].valid()) started.stderr_pipe.emplace(std::move(parent_ends[2]));
  return started;
}

}  // namespace norva::platform
