// UTF-8 <-> UTF-16 for the API boundary. Both directions replace what is not valid text (a broken
// UTF-8 sequence, a lone surrogate) with U+FFFD instead of failing, the same on Windows and Wine.
#pragma once

#include <string>
#include <string_view>

namespace norva::platform::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace norva::platform::win32
