#include "platform/win32/command_line.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/os_error.h"
#include "platform/win32/text.h"

namespace norva::platform::win32 {

using base::Result;

namespace {

// Backslashes are literal except before a '"': 2n backslashes and a quote read as n backslashes
// and the end (or start) of quoting, 2n+1 and a quote as n backslashes and a literal quote.
void append_quoted(std::wstring& line, std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += argument;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += c;
    backslashes = 0;
  }
  line.append(backslashes * 2, L'\\');  // they precede the closing quote
  line += L'"';
}

std::wstring_view name_of(std::wstring_view entry) {
  // A leading '=' belongs to the name (the per-drive "=C:=C:\dir" entries).
  size_t equals = entry.find(L'=', 1);
  return entry.substr(0, equals);
}

bool name_less(const std::wstring& a, const std::wstring& b) {
  std::wstring_view name_a = name_of(a), name_b = name_of(b);
  return ::CompareStringOrdinal(name_a.data(), static_cast<int>(name_a.size()), name_b.data(),
                                static_cast<int>(name_b.size()), TRUE) == CSTR_LESS_THAN;
}

}  // namespace

Result<std::wstring> build_command_line(const std::filesystem::path& program,
                                        const std::vector<std::string>& arguments) {
  const std::wstring& name = program.native();
  // argv[0] is read up to the next '"' with no escapes at all.
  if (name.empty() || name.find_first_of(std::wstring_view(L"\"\0", 2)) != std::wstring::npos)
    return fail_code(ERROR_INVALID_PARAMETER);
  std::wstring line = L"\"" + name + L"\"";
  for (const std::string& argument : arguments) {
    if (argument.find('\0') != std::string::npos) return fail_code(ERROR_INVALID_PARAMETER);
    line += L' ';
    append_quoted(line, widen(argument));
  }
  return line;
}

Result<std::wstring> build_environment_block(const std::vector<std::string>& entries) {
  std::vector<std::wstring> wide;
  for (const std::string& entry : entries) {
    // An empty entry would end the block early and drop every entry after it.
    if (entry.empty() || entry.find('\0') != std::string::npos) return fail_code(ERROR_INVALID_PARAMETER);
    wide.push_back(widen(entry));
  }
  std::stable_sort(wide.begin(), wide.end(), name_less);
  std::wstring block;
  for (const std::wstring& entry : wide) {
    block += entry;
    block += L'\0';
  }
  if (wide.empty()) block += L'\0';  // an empty block still needs its two NULs
  block += L'\0';
  return block;
}

}  // namespace norva::platform::win32
