#include "shared/src/progress_window.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "shared/src/progress_window_backend.h"

namespace norva::shared {
namespace {

// Destroying the window takes one timer tick and a few messages (under Wine without a window
// manager, about two seconds more); a thread that has not ended long after that is stuck or gone,
// and the owner goes on without it. The thread holds its own reference to the state, so leaving
// it behind is safe.
constexpr std::chrono::seconds kThreadEndLimit{10};

void finish(ProgressWindow& window) {
  if (!window.state) return;
  window.state->finished.store(true);
  if (window.thread) {
    ProgressWindowThread thread = std::move(*window.thread);
    window.thread.reset();
    if (thread.handle.joinable()) {
      const bool ended = thread.ended.valid() && thread.ended.wait_for(kThreadEndLimit) == std::future_status::ready;
      if (ended) {
        thread.handle.join();
      } else {
        thread.handle.detach();
      }
    }
  }
  window.state.reset();
}

}  // namespace

ProgressWindowState::ProgressWindowState(std::string title, std::string status, bool closable)
    : title(std::move(title)), status(std::move(status)), closable(closable) {}

std::string copy_progress_status(ProgressWindowState& state) {
  std::lock_guard lock(state.status_mutex);
  return state.status;
}

int32_t read_progress_percent(ProgressWindowState& state) {
  std::lock_guard lock(state.percent_mutex);
  return state.percent;
}

ProgressWindow::ProgressWindow(std::shared_ptr<ProgressWindowState> state, std::optional<ProgressWindowThread> thread)
    : state(std::move(state)), thread(std::move(thread)) {}

ProgressWindow& ProgressWindow::operator=(ProgressWindow&& other) noexcept {
  if (this == &other) return *this;
  finish(*this);
  state = std::move(other.state);
  thread = std::move(other.thread);
  other.thread.reset();
  return *this;
}

ProgressWindow::~ProgressWindow() { finish(*this); }

ProgressWindow start_progress_window(std::string_view title, std::string_view status, bool closable) {
  auto state = std::make_shared<ProgressWindowState>(std::string(title), std::string(status), closable);
  auto thread = detail::show_progress_window(state);
  return ProgressWindow(std::move(state), std::move(thread));
}

void set_progress_window_status(ProgressWindow& window, std::string_view status, std::optional<uint8_t> percent) {
  ProgressWindowState& state = *window.state;
  const int32_t stored = percent ? std::min<int32_t>(*percent, 100) : -1;
  {
    std::string text(status);
    std::lock_guard lock(state.status_mutex);
    state.status.swap(text);
  }
  {
    std::lock_guard lock(state.percent_mutex);
    state.percent = stored;
  }
  detail::present_progress_update(state, status, stored);
}

void close_progress_window(ProgressWindow window) { finish(window); }

bool handle_progress_window_user_close(ProgressWindowState& state) {
  if (!state.closable) return false;
  // Always in this order: whoever sees `finished` also sees the cancel request.
  state.cancel_requested.store(true);
  state.finished.store(true);
  return true;
}

int32_t progress_bar_width(int32_t percent) {
  const auto value = static_cast<uint32_t>(percent);
  if (value > 100) return kProgressTrackWidth;
  return kProgressTrackWidth * static_cast<int32_t>(value) / 100;
}

ProgressWindowOrigin progress_window_origin(int32_t screen_width, int32_t screen_height) {
  auto centred = [](int32_t screen, int32_t window) -> std::optional<int32_t> {
    const int32_t spare = screen - window;
    if (spare < 2) return std::nullopt;
    return spare / 2;
  };
  return {centred(screen_width, kProgressWindowWidth), centred(screen_height, kProgressWindowHeight)};
}

}  // namespace norva::shared
