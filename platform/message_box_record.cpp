/*
 * Test builds keep shown message boxes in one in-memory list, guarded by a single mutex. Recording
 * appends to it, and taking or saving empties it.
 */
#include "platform/dialog.h"

#ifdef NORVA_TESTING

#include <mutex>
#include <utility>

#include "platform/environment.h"
#include "platform/file.h"
#include "platform/path.h"

namespace norva::platform {
namespace {

// A function-local static is built on first use, so recording works even during static
// initialization.
std::mutex& record_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<RecordedMessageBox>& recorded() {
  static std::vector<RecordedMessageBox> boxes;
  return boxes;
}

}  // namespace

namespace detail {

void record_message_box(std::string_view caption, std::string_view text, MessageIcon icon) {
  std::lock_guard lock(record_mutex());
  recorded().push_back({std::string(caption), std::string(text), icon});
}

}  // namespace detail

std::vector<RecordedMessageBox> take_recorded_message_boxes() {
  std::lock_guard lock(record_mutex());
  return std::exchange(recorded(), {});
}

// Does nothing unless the variable names a file. Caption "A" with text "B" is written as A,
// newline, B, NUL; the NUL separates boxes whose text spans lines.
void save_recorded_message_boxes() {
  auto target = get_environment_variable("NORVA_TEST_MESSAGE_BOXES");
  if (!target || target->empty()) return;
  std::string content;
  for (const auto& box : take_recorded_message_boxes()) {
    content += box.caption + "\n" + box.text;
    content += '\0';
  }
  auto file = File::open(path_from_utf8(*target), {.access = FileAccess::write, .creation = Creation::create_always});
  if (file) (void)file->write_all(content);
}

}  // namespace norva::platform

#endif  // NORVA_TESTING
