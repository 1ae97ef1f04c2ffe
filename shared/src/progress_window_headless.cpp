// Linux has no window to paint: each status the window would show becomes one line on the error
// stream, so a headless run still tells what the user would have seen.
#include <string>
#include <utility>

#include "platform/standard_output.h"
#include "shared/src/progress_window_backend.h"

namespace norva::shared {
namespace {

#ifdef NORVA_TESTING
std::mutex& record_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<RecordedProgressUpdate>& recorded() {
  static std::vector<RecordedProgressUpdate> updates;
  return updates;
}
#endif

void show_line(const ProgressWindowState& state, std::string_view status, int32_t percent) {
  // Once finished the window is gone: later updates are kept in the state and shown nowhere.
  if (state.finished.load()) return;
#ifdef NORVA_TESTING
  {
    std::lock_guard lock(record_mutex());
    recorded().push_back({state.title, std::string(status), percent, state.closable});
  }
#endif
  std::string line = "[progress] ";
  line += state.title;
  line += ": ";
  for (char c : status) line += (c == '\n' || c == '\r') ? ' ' : c;
  if (percent >= 0) {
    line += " (";
    line += std::to_string(percent);
    line += "%)";
  }
  line += '\n';
  (void)platform::write_standard_error(line);
}

}  // namespace

namespace detail {

std::optional<ProgressWindowThread> show_progress_window(const std::shared_ptr<ProgressWindowState>& state) {
  show_line(*state, copy_progress_status(*state), read_progress_percent(*state));
  return std::nullopt;
}

void present_progress_update(ProgressWindowState& state, std::string_view status, int32_t percent) {
  show_line(state, status, percent);
}

}  // namespace detail

#ifdef NORVA_TESTING

std::vector<RecordedProgressUpdate> take_recorded_progress_updates() {
  std::lock_guard lock(record_mutex());
  return std::exchange(recorded(), {});
}

void simulate_progress_window_user_close(ProgressWindow& window) {
  (void)handle_progress_window_user_close(*window.state);
}

#endif  // NORVA_TESTING

}  // namespace norva::shared
