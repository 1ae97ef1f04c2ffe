// The one window both programs paint themselves: a bold title, a word-wrapped status and a thin
// percent bar. The owner only pushes a status and percent into shared state; a window thread of
// its own repaints from that state every 60 ms, so updates may come at any rate.
// Windows: a real window on its own thread with its own message loop.
// Linux has no such window: a headless stand-in writes each status as one line to the error
// stream, and test builds record it.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace norva::shared {

// Shared by the owner and the window thread; lives until its last holder lets go.
struct ProgressWindowState {
  ProgressWindowState(std::string title, std::string status, bool closable);

  const std::string title;  // never changes, so it is read without a lock
  std::mutex status_mutex;
  std::string status;  // guarded by status_mutex
  std::mutex percent_mutex;
  int32_t percent = -1;  // guarded by percent_mutex; 0 to 100, or -1 when no percent is shown
  const bool closable;
  std::atomic<bool> finished{false};
  std::atomic<bool> cancel_requested{false};  // raised only by a user's close of a closable window
};

// Copies taken under the field's own mutex; the two mutexes are never held together.
std::string copy_progress_status(ProgressWindowState& state);
int32_t read_progress_percent(ProgressWindowState& state);

// The join handle of the window thread and the signal that it has ended, so the owner's wait
// stays bounded even when the thread never comes back.
struct ProgressWindowThread {
  std::thread handle;
  std::future<void> ended;
};

// The owner's handle. Closing or dropping it makes the window disappear.
class ProgressWindow {
 public:
  ProgressWindow(std::shared_ptr<ProgressWindowState> state, std::optional<ProgressWindowThread> thread);
  ProgressWindow(ProgressWindow&& other) noexcept = default;
  ProgressWindow& operator=(ProgressWindow&& other) noexcept;
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;
  ~ProgressWindow();

  std::shared_ptr<ProgressWindowState> state;
  std::optional<ProgressWindowThread> thread;  // present until the thread has been joined
};

// Returns at once, without waiting for the window to appear. A failure to start the window
// thread ends the process.
ProgressWindow start_progress_window(std::string_view title, std::string_view status, bool closable);

// Replaces the status, then stores the percent (capped at 100; -1 without one). The window is
// not touched: its next timer tick repaints it.
void set_progress_window_status(ProgressWindow& window, std::string_view status, std::optional<uint8_t> percent);

// Sets `finished` and waits for the window thread to end.
void close_progress_window(ProgressWindow window);

// A user's close: on a closable window raises `cancel_requested`, then `finished`, and returns
// true (the window goes); on any other window changes nothing and returns false (it stays).
bool handle_progress_window_user_close(ProgressWindowState& state);

inline constexpr int32_t kProgressWindowWidth = 520;
inline constexpr int32_t kProgressWindowHeight = 190;
inline constexpr int32_t kProgressTrackWidth = 456;

// Width in pixels of the filled part of the bar: 0 % shows only the track, and a percent outside
// 0..100 (-1, no percent) fills the whole track.
int32_t progress_bar_width(int32_t percent);

// Centred on the primary screen; a coordinate with less than 2 pixels to spare is left to the
// system's default position (none here).
struct ProgressWindowOrigin {
  std::optional<int32_t> x;
  std::optional<int32_t> y;
};
ProgressWindowOrigin progress_window_origin(int32_t screen_width, int32_t screen_height);

#if defined(NORVA_TESTING) && !defined(_WIN32)

// What the headless window showed, oldest first: the first status when it is started, then every
// update until it finishes.
struct RecordedProgressUpdate {
  std::string title;
  std::string status;
  int32_t percent = -1;
  bool closable = false;
  bool operator==(const RecordedProgressUpdate&) const = default;
};

// Every update recorded since the last call; the record is emptied.
std::vector<RecordedProgressUpdate> take_recorded_progress_updates();

// The user clicks the window's close button.
void simulate_progress_window_user_close(ProgressWindow& window);

#endif

}  // namespace norva::shared
