#include "platform/dialog.h"

#ifdef NORVA_TESTING

#include <mutex>
#include <utility>

namespace norva::platform {
namespace {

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

}  // namespace norva::platform

#endif  // NORVA_TESTING
