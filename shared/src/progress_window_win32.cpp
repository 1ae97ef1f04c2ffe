// The real window: its own thread registers the class, creates the window and runs the message
// loop; a 60 ms timer repaints it from the shared state until the state says it is finished.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/win32/text.h"
#include "shared/src/progress_window_backend.h"

namespace norva::shared {
namespace {

constexpr wchar_t kClassName[] = L"NorvaProgressWindow";
constexpr UINT_PTR kRepaintTimer = 7;
constexpr UINT kRepaintPeriodMs = 60;
constexpr int kIconResource = 1;

constexpr COLORREF kBackground = RGB(255, 255, 255);
constexpr COLORREF kTitleColour = RGB(17, 24, 32);
constexpr COLORREF kStatusColour = RGB(80, 90, 97);
constexpr COLORREF kTrackColour = RGB(220, 225, 230);
constexpr COLORREF kBarColour = RGB(30, 143, 92);

constexpr RECT kTitleRect{24, 18, 496, 48};
constexpr RECT kStatusRect{24, 52, 496, 112};
constexpr RECT kTrackRect{24, 122, 24 + kProgressTrackWidth, 132};

// The window's own reference to the state. The window procedure releases it when the window is
// destroyed; the thread keeps the holder itself alive until after the message loop.
using StateHolder = std::shared_ptr<ProgressWindowState>;

struct GdiObjectDeleter {
  void operator()(HGDIOBJ object) const { ::DeleteObject(object); }
};
using GdiObject = std::unique_ptr<std::remove_pointer_t<HGDIOBJ>, GdiObjectDeleter>;

class PaintScope {
 public:
  explicit PaintScope(HWND window) : window_(window), dc_(::BeginPaint(window, &paint_)) {}
  PaintScope(const PaintScope&) = delete;
  PaintScope& operator=(const PaintScope&) = delete;
  ~PaintScope() { ::EndPaint(window_, &paint_); }
  HDC dc() const { return dc_; }

 private:
  HWND window_;
  PAINTSTRUCT paint_{};
  HDC dc_;
};

GdiObject make_font(int height, int weight) {
  return GdiObject(::CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, 0, OUT_DEFAULT_PRECIS,
                                 CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI"));
}

void fill(HDC dc, const RECT& rect, COLORREF colour) {
  GdiObject brush(::CreateSolidBrush(colour));
  ::FillRect(dc, &rect, static_cast<HBRUSH>(brush.get()));
}

void draw_text(HDC dc, HGDIOBJ font, COLORREF colour, const std::string& text, RECT rect, UINT format) {
  ::SelectObject(dc, font);
  ::SetTextColor(dc, colour);
  const std::wstring wide = platform::win32::widen(text);
  ::DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &rect, format);
}

void paint(HWND window, ProgressWindowState& state) {
  const std::string status = copy_progress_status(state);
  const int32_t percent = read_progress_percent(state);

  PaintScope scope(window);
  HDC dc = scope.dc();
  RECT client{};
  ::GetClientRect(window, &client);
  fill(dc, client, kBackground);
  ::SetBkMode(dc, TRANSPARENT);

  GdiObject title_font = make_font(-21, FW_BOLD);
  GdiObject status_font = make_font(-15, FW_NORMAL);
  HGDIOBJ previous_font = ::SelectObject(dc, title_font.get());
  draw_text(dc, title_font.get(), kTitleColour, state.title, kTitleRect, DT_SINGLELINE | DT_END_ELLIPSIS);
  draw_text(dc, status_font.get(), kStatusColour, status, kStatusRect, DT_WORDBREAK | DT_NOPREFIX);

  fill(dc, kTrackRect, kTrackColour);
  const int32_t width = progress_bar_width(percent);
  if (width > 0)
    fill(dc, RECT{kTrackRect.left, kTrackRect.top, kTrackRect.left + width, kTrackRect.bottom}, kBarColour);

  // The fonts must not stay selected when they are deleted.
  ::SelectObject(dc, previous_font);
}

StateHolder* state_holder(HWND window) {
  return reinterpret_cast<StateHolder*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

LRESULT CALLBACK progress_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return 0;
  }
  StateHolder* holder = state_holder(window);
  // This handler's own reference, so the state outlives the release in WM_DESTROY.
  const StateHolder state = holder ? *holder : nullptr;
  switch (message) {
    case WM_DESTROY:
      if (holder) {
        holder->reset();
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      }
      ::PostQuitMessage(0);
      return 0;
    case WM_PAINT:
      if (!state) break;
      paint(window, *state);
      return 0;
    case WM_CLOSE:
      if (state && !handle_progress_window_user_close(*state)) return 0;
      ::DestroyWindow(window);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the paint fills the background itself
    case WM_TIMER:
      if (state && state->finished.load()) {
        ::KillTimer(window, kRepaintTimer);
        ::DestroyWindow(window);
      } else {
        ::InvalidateRect(window, nullptr, FALSE);
      }
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

void register_window_class(HINSTANCE module) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.style = 0;
  window_class.lpfnWndProc = progress_wnd_proc;
  window_class.hInstance = module;
  window_class.hIcon = ::LoadIconW(module, MAKEINTRESOURCEW(kIconResource));
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  // The stock white brush: solid RGB 255, 255, 255, and never deleted.
  window_class.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
  window_class.lpszClassName = kClassName;
  // A second window of the process finds the class registered already and goes on.
  (void)::RegisterClassExW(&window_class);
}

HWND create_window(HINSTANCE module, const ProgressWindowState& state, StateHolder* holder) {
  const ProgressWindowOrigin origin =
      progress_window_origin(::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN));
  return ::CreateWindowExW(0, kClassName, platform::win32::widen(state.title).c_str(), WS_CAPTION | WS_SYSMENU,
                           origin.x.value_or(CW_USEDEFAULT), origin.y.value_or(CW_USEDEFAULT), kProgressWindowWidth,
                           kProgressWindowHeight, nullptr, nullptr, module, holder);
}

void run_message_loop() {
  MSG message{};
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

void run_progress_window_thread(std::shared_ptr<ProgressWindowState> state) {
  HINSTANCE module = ::GetModuleHandleW(nullptr);
  register_window_class(module);
  auto holder = std::make_unique<StateHolder>(state);
  HWND window = create_window(module, *state, holder.get());
  // Without a window the owner's updates still land in the state; nothing is shown.
  if (window == nullptr) return;
  ::ShowWindow(window, SW_SHOWNOACTIVATE);
  ::SetTimer(window, kRepaintTimer, kRepaintPeriodMs, nullptr);
  run_message_loop();
  // A loop ended by an error leaves the window behind; it must go before its holder does.
  if (::IsWindow(window)) ::DestroyWindow(window);
}

}  // namespace

namespace detail {

std::optional<ProgressWindowThread> show_progress_window(const std::shared_ptr<ProgressWindowState>& state) {
  std::promise<void> ended;
  std::future<void> ended_signal = ended.get_future();
  try {
    std::thread handle([state, ended = std::move(ended)]() mutable {
      // Whatever ends the thread abnormally is the window's own business; the owner goes on.
      try {
        run_progress_window_thread(std::move(state));
      } catch (...) {
      }
      ended.set_value();
    });
    return ProgressWindowThread{std::move(handle), std::move(ended_signal)};
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Tovrel: nao foi possivel iniciar a janela de progresso: %s\n", error.what());
    std::abort();
  }
}

void present_progress_update(ProgressWindowState&, std::string_view, int32_t) {}

}  // namespace detail
}  // namespace norva::shared
