/*
 * Checks the parts of the progress window that do not depend on what is painted. The width and
 * origin functions are fed values on both sides of their limits. The remaining tests work on the
 * shared state, and those that close, drop or replace a handle keep their own reference to that
 * state so they can read it once the handle has let go.
 */
#include "shared/src/progress_window.h"

#include <gtest/gtest.h>

namespace norva::shared {
namespace {

TEST(ProgressWindowTest, BarWidthFollowsThePercent) {
  // -1 is no percent, and it shows a full bar like any value beyond 100.
  const struct {
    int32_t percent;
    // The width is 456 * percent / 100 with the fraction dropped: 40 gives 182.4, so 182, and 99
    // gives 451.44, so 451. The cast to unsigned turns -1 and INT32_MIN into huge values, which
    // take the same branch as 101.
    int32_t width;
  } cases[] = {{0, 0}, {1, 4}, {40, 182}, {50, 228}, {99, 451}, {100, 456}, {-1, 456}, {101, 456}, {INT32_MIN, 456}};
  for (const auto& c : cases) EXPECT_EQ(progress_bar_width(c.percent), c.width) << c.percent;
}

TEST(ProgressWindowTest, CentredUnlessTheScreenIsTooSmall) {
  const ProgressWindowOrigin full_hd = progress_window_origin(1920, 1080);
  // Half of what the window leaves free: (1920 - 520) / 2 = 700 across and (1080 - 190) / 2 = 445
  // down.
  EXPECT_EQ(full_hd.x, 700);
  EXPECT_EQ(full_hd.y, 445);
  // Two spare pixels on each axis are the least that still centres, giving 2 / 2 = 1; one pixel
  // fewer, below, gives no coordinate.
  const ProgressWindowOrigin just_fits = progress_window_origin(522, 192);
  EXPECT_EQ(just_fits.x, 1);
  EXPECT_EQ(just_fits.y, 1);
  const ProgressWindowOrigin narrow = progress_window_origin(521, 191);
  EXPECT_EQ(narrow.x, std::nullopt);
  EXPECT_EQ(narrow.y, std::nullopt);
  // The spare width is negative here, 400 - 520 = -120, and falls under the same limit.
  EXPECT_EQ(progress_window_origin(400, 1080).x, std::nullopt);
}

TEST(ProgressWindowTest, UpdatesReplaceStatusAndCapThePercent) {
  ProgressWindow window = start_progress_window("Tovrel", "Preparando", false);
  auto& state = *window.state;
  EXPECT_EQ(state.title, "Tovrel");
  EXPECT_EQ(copy_progress_status(state), "Preparando");
  EXPECT_EQ(read_progress_percent(state), -1);

  set_progress_window_status(window, "Baixando", 40);
  EXPECT_EQ(copy_progress_status(state), "Baixando");
  EXPECT_EQ(read_progress_percent(state), 40);
  set_progress_window_status(window, "Baixando", 250);
  EXPECT_EQ(read_progress_percent(state), 100);
  // An update without a percent overwrites the stored 100 with -1 instead of keeping it.
  set_progress_window_status(window, "Verificando & instalando", std::nullopt);
  EXPECT_EQ(copy_progress_status(state), "Verificando & instalando");
  EXPECT_EQ(read_progress_percent(state), -1);
  EXPECT_FALSE(state.cancel_requested.load());
}

TEST(ProgressWindowTest, CloseRightAfterStartAndDropBothEndTheWindow) {
  ProgressWindow first = start_progress_window("Tovrel", "um", true);
  // A second window in the same process finds its class registered already.
  ProgressWindow second = start_progress_window("Tovrel", "dois", false);
  // Taken before the moves below, which leave both handles without a state.
  const auto closed = first.state;
  const auto dropped = second.state;

  close_progress_window(std::move(first));
  EXPECT_TRUE(closed->finished.load());
  // An owner's close sets finished alone, so it cannot be mistaken for a user's cancel.
  EXPECT_FALSE(closed->cancel_requested.load());
  // A use count of 1: the window thread has ended and was joined, not left behind.
  EXPECT_EQ(closed.use_count(), 1);

  { ProgressWindow gone = std::move(second); }
  // The destructor runs the same finish() as an explicit close; the moved-from handle has no state
  // left and does nothing when it is destroyed.
  EXPECT_TRUE(dropped->finished.load());
  EXPECT_EQ(dropped.use_count(), 1);
}

TEST(ProgressWindowTest, MovedHandleOwnsTheWindow) {
  ProgressWindow window = start_progress_window("Tovrel", "um", false);
  auto first = window.state;
  ProgressWindow other = start_progress_window("Tovrel", "dois", false);
  auto second = other.state;
  window = std::move(other);  // the first window goes
  // Move assignment finishes the window it replaces before taking over the other state, so the
  // first is marked finished and the second goes on.
  EXPECT_TRUE(first->finished.load());
  EXPECT_FALSE(second->finished.load());
  set_progress_window_status(window, "tres", 5);
  EXPECT_EQ(copy_progress_status(*second), "tres");
}

TEST(ProgressWindowTest, UserCloseCancelsOnlyAClosableWindow) {
  // A bare state is enough here, since the close handler touches only the flags and needs no
  // window or thread.
  ProgressWindowState fixed("Tovrel", "a", false);
  EXPECT_FALSE(handle_progress_window_user_close(fixed));
  EXPECT_FALSE(fixed.finished.load());
  EXPECT_FALSE(fixed.cancel_requested.load());

  ProgressWindowState closable("Tovrel", "a", true);
  EXPECT_TRUE(handle_progress_window_user_close(closable));
  EXPECT_TRUE(closable.cancel_requested.load());
  EXPECT_TRUE(closable.finished.load());
}

}  // namespace
}  // namespace norva::shared
