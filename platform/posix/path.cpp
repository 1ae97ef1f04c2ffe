#include "platform/path.h"

#include "base/utf8.h"

namespace norva::platform {

std::filesystem::path path_from_utf8(std::string_view text) {
  // POSIX paths are bytes; the u8string constructor copies them unchanged.
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  return base::to_valid_utf8(path.native());
}

}  // namespace norva::platform
