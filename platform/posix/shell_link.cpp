// Linux has no shell links: the shortcut is a ".desktop"-style text file holding the same four
// items (target, working folder, description, icon), so creating and reading it stays testable.
#include "platform/shell_link.h"

#include <sstream>

#include "platform/file.h"
#include "platform/path.h"

namespace norva::platform {

namespace {

// One line per item: line ends inside a value would start another item.
std::string single_line(std::string_view text) {
  std::string out;
  for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

}  // namespace

base::Result<void> create_shell_link(const std::filesystem::path& link, const std::filesystem::path& target,
                                     const std::filesystem::path& working_folder, std::string_view description) {
  const std::string target_text = single_line(path_to_utf8(target));
  const std::string content = "[Desktop Entry]\nType=Application\nName=" + single_line(description) +
                              "\nComment=" + single_line(description) + "\nExec=\"" + target_text +
                              "\"\nPath=" + single_line(path_to_utf8(working_folder)) + "\nIcon=" + target_text + "\n";
  auto file = File::open(link, {.access = FileAccess::write, .creation = Creation::create_always});
  if (!file) return base::fail("gravacao do atalho falhou (" + file.error().to_string() + ")");
  if (auto written = file->write_all(content); !written)
    return base::fail("gravacao do atalho falhou (" + written.error().to_string() + ")");
  return {};
}

#ifdef NORVA_TESTING

base::Result<ShellLinkContent> read_shell_link(const std::filesystem::path& link) {
  auto file = File::open(link, {.access = FileAccess::read});
  if (!file) return std::unexpected(std::move(file.error()));
  auto text = file->read_up_to(1 << 16);
  if (!text) return std::unexpected(std::move(text.error()));
  ShellLinkContent content;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    if (key == "Exec" && value.size() >= 2) content.target = value.substr(1, value.size() - 2);
    if (key == "Path") content.working_folder = value;
    if (key == "Comment") content.description = value;
    if (key == "Icon") content.icon_path = value;
  }
  return content;
}

#endif  // NORVA_TESTING

}  // namespace norva::platform
