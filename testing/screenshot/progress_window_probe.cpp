// Opens the progress window at 40 % and keeps it up for a bounded time, so a screenshot can be
// taken of it (optional arguments: how long, in seconds, and the status line). Prints the screen
// position and size of the window's client area once it exists:
//   client <x> <y> <width> <height>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "shared/src/progress_window.h"

namespace {

constexpr int kDefaultHoldSeconds = 60;
constexpr auto kFindLimit = std::chrono::seconds(30);
constexpr auto kPollPeriod = std::chrono::milliseconds(50);

HWND find_window() {
  const auto deadline = std::chrono::steady_clock::now() + kFindLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (HWND window = ::FindWindowW(L"NorvaProgressWindow", L"Tovrel")) return window;
    std::this_thread::sleep_for(kPollPeriod);
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const int hold_seconds = argc > 1 ? std::atoi(argv[1]) : kDefaultHoldSeconds;
  auto window = norva::shared::start_progress_window("Tovrel", "Preparando", false);
  // The status line may be given, e.g. the one a download shows at 40 %.
  const char* status = argc > 2 ? argv[2] : "Baixando arquivos do Tovrel";
  norva::shared::set_progress_window_status(window, status, 40);

  HWND handle = find_window();
  if (handle == nullptr) {
    std::fprintf(stderr, "progress window did not appear\n");
    return 1;
  }
  RECT client{};
  POINT origin{0, 0};
  ::GetClientRect(handle, &client);
  ::ClientToScreen(handle, &origin);
  std::printf("client %ld %ld %ld %ld\n", origin.x, origin.y, client.right, client.bottom);
  std::fflush(stdout);

  std::this_thread::sleep_for(std::chrono::seconds(hold_seconds));
  norva::shared::close_progress_window(std::move(window));
  return 0;
}
