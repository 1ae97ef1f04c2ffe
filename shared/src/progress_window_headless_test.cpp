/*
 * Checks what a user would have been shown when no real window exists, using the record that test
 * builds keep. Each test starts a window, pushes updates or a simulated user close through it,
 * then takes the record and compares it whole, so a missing, extra or reordered entry fails.
 */
#include <gtest/gtest.h>

#include <thread>

#include "shared/src/progress_window.h"

namespace norva::shared {
namespace {

class HeadlessProgressWindowTest : public ::testing::Test {
 protected:
  // The record is one static list for the whole process, so whatever earlier tests left in it is
  // thrown away first.
  void SetUp() override { (void)take_recorded_progress_updates(); }
};

TEST_F(HeadlessProgressWindowTest, RecordsEveryStatusAndPercentInOrder) {
  {
    ProgressWindow window = start_progress_window("Tovrel", "Preparando", false);
    set_progress_window_status(window, "Baixando", 0);
    set_progress_window_status(window, "Baixando", 40);
    set_progress_window_status(window, "Baixando", 250);
    set_progress_window_status(window, "Instalando", std::nullopt);
    close_progress_window(std::move(window));
  }
  // The first entry comes from the start itself, before a percent is set. The pushed 250 arrives
  // as 100 because it is capped before it is shown. Omitted closable members default to false, and
  // closing adds no entry.
  const std::vector<RecordedProgressUpdate> expected = {
      {"Tovrel", "Preparando", -1}, {"Tovrel", "Baixando", 0},    {"Tovrel", "Baixando", 40},
      {"Tovrel", "Baixando", 100},  {"Tovrel", "Instalando", -1},
  };
  EXPECT_EQ(take_recorded_progress_updates(), expected);
}

TEST_F(HeadlessProgressWindowTest, UserCloseOfAClosableWindowCancelsTheOwnersWork) {
  ProgressWindow window = start_progress_window("Tovrel", "Calibrando", true);
  // The owner's long operation polls the flag from another thread.
  std::thread worker([state = window.state] {
    while (!state->cancel_requested.load()) std::this_thread::yield();
  });
  simulate_progress_window_user_close(window);
  // Returns only once the worker has seen the flag; a close that failed to raise it would hang the
  // test here.
  worker.join();
  EXPECT_TRUE(window.state->finished.load());

  // The window is gone: updates are kept in the state and shown nowhere.
  set_progress_window_status(window, "depois", 10);
  EXPECT_EQ(copy_progress_status(*window.state), "depois");
  // Closing empties the handle, so the flags are read afterwards through this extra reference.
  auto state = window.state;
  close_progress_window(std::move(window));
  EXPECT_TRUE(state->cancel_requested.load());
  // "depois" is absent because finished was already set when it was pushed.
  const std::vector<RecordedProgressUpdate> expected = {{"Tovrel", "Calibrando", -1, true}};
  EXPECT_EQ(take_recorded_progress_updates(), expected);
}

TEST_F(HeadlessProgressWindowTest, UserCloseOfAFixedWindowChangesNothing) {
  ProgressWindow window = start_progress_window("Tovrel", "Reparando", false);
  simulate_progress_window_user_close(window);
  EXPECT_FALSE(window.state->cancel_requested.load());
  EXPECT_FALSE(window.state->finished.load());
  // The refused close left finished unset, so this update still reaches the record.
  set_progress_window_status(window, "Reparando", 60);
  const std::vector<RecordedProgressUpdate> expected = {{"Tovrel", "Reparando", -1}, {"Tovrel", "Reparando", 60}};
  EXPECT_EQ(take_recorded_progress_updates(), expected);
}

}  // namespace
}  // namespace norva::shared
