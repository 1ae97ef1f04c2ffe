/*
 * Exercises the exclusive file lock from both sides: a second handle in this process, and child
 * processes running the test helper. The fixture gives every test its own temporary folder and
 * lock path. Each test takes the lock, shows that a rival is refused or the lock held, then ends
 * the hold by unlocking, closing the handle or ending the process, and checks that the lock can be
 * taken again.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/test_support.h"

namespace norva::platform {
namespace {

using base::OsErrorKind;
using namespace std::chrono_literals;

// Exit codes of the test child's "lock" mode.
constexpr uint32_t kChildLocked = 0;
constexpr uint32_t kChildLockViolation = 3;

class LockTest : public ::testing::Test {
 protected:
  // Each call opens a separate handle to the same path; open_always creates the file for the first
  // caller and reuses it for later ones.
  File open_lock_file() {
    auto file = File::open(lock_path_, {.access = FileAccess::read_write, .creation = Creation::open_always});
    EXPECT_TRUE(file.has_value()) << file.error().to_string();
    return std::move(*file);
  }

  // Another process tries the lock once; returns its exit code and how long the answer took.
  std::pair<uint32_t, MonotonicTime::duration> child_tries_lock() {
    // The clock starts before the child does, so the measured time includes process start-up as
    // well as the lock attempt.
    MonotonicTime start = monotonic_now();
    auto child = start_process({.program = test::test_child_path(),
                                .arguments = {"lock", path_to_utf8(lock_path_)},
                                .stdout_mode = StdioMode::null});
    EXPECT_TRUE(child.has_value()) << child.error().to_string();
    // ~0u equals neither 0 nor 3, so a child that never answered cannot pass for either expected
    // result.
    if (!child) return {~0u, {}};
    auto code = child->process.wait_until(monotonic_now() + 10s);
    EXPECT_TRUE(code.has_value() && code->has_value());
    // Two layers: the outer one is empty when the wait failed, the inner one when the child still
    // runs after 10 s. It must be killed here because destroying a Process does not end it.
    if (!code || !*code) {
      child->process.kill_and_wait();
      return {~0u, {}};
    }
    return {**code, monotonic_now() - start};
  }

  // Declared before lock_path_, whose initializer uses it.
  test::TempDir dir_;
  std::filesystem::path lock_path_ = dir_ / "launcher.lock";
};

TEST_F(LockTest, HeldLockFailsAtOnceInAnotherProcessUntilReleased) {
  File holder = open_lock_file();
  ASSERT_TRUE(holder.try_lock_exclusive().has_value());

  auto [refused, took] = child_tries_lock();
  EXPECT_EQ(refused, kChildLockViolation);
  EXPECT_LT(took, 5s);  // fail-immediately: no waiting for the holder

  // The handle stays open, so the child's success below comes from the unlock and not from a
  // close.
  ASSERT_TRUE(holder.unlock().has_value());
  EXPECT_EQ(child_tries_lock().first, kChildLocked);
}

TEST_F(LockTest, SecondHandleInSameProcessConflicts) {
  File first = open_lock_file();
  // The lock must belong to the open handle: one owned by the process, like a POSIX fcntl lock,
  // would let this second handle succeed.
  File second = open_lock_file();
  ASSERT_TRUE(first.try_lock_exclusive().has_value());
  auto refused = second.try_lock_exclusive();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().os_kind(), OsErrorKind::lock_violation);

  // The lock goes with its handle.
  { File closing = std::move(first); }
  EXPECT_TRUE(second.try_lock_exclusive().has_value());
}

TEST_F(LockTest, LockEndsWithTheHoldingProcess) {
  auto holder = start_process({.program = test::test_child_path(),
                               .arguments = {"hold-lock", path_to_utf8(lock_path_)},
                               .stdin_mode = StdioMode::pipe,
                               .stdout_mode = StdioMode::pipe});
  ASSERT_TRUE(holder.has_value()) << holder.error().to_string();
  // Six bytes is the length of "locked", so the read returns once the word is complete, without
  // waiting for the child to close its output.
  auto said = holder->stdout_pipe->read_until(6, monotonic_now() + 10s);
  ASSERT_EQ(said.value_or(""), "locked");

  File mine = open_lock_file();
  auto refused = mine.try_lock_exclusive();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().os_kind(), OsErrorKind::lock_violation);

  holder->stdin_pipe->close();  // the child's input ends and it exits without unlocking
  // Waiting first makes sure the process has ended before the lock is tried again.
  auto code = holder->process.wait_until(monotonic_now() + 10s);
  ASSERT_TRUE(code.has_value() && code->has_value());
  EXPECT_EQ(**code, 0u);
  EXPECT_TRUE(mine.try_lock_exclusive().has_value());
}

TEST_F(LockTest, ChildDoesNotInheritTheLockingHandle) {
  File holder = open_lock_file();
  ASSERT_TRUE(holder.try_lock_exclusive().has_value());
  auto child = start_process({.program = test::test_child_path(), .arguments = {"hang"}});
  ASSERT_TRUE(child.has_value());

  // Had the child inherited the handle, the lock would outlive our close.
  { File closing = std::move(holder); }
  File again = open_lock_file();
  EXPECT_TRUE(again.try_lock_exclusive().has_value());
  child->process.kill_and_wait();
}

}  // namespace
}  // namespace norva::platform
