// What only the POSIX implementation has: the XDG and locale environment, errno mapping, raw
// descriptors and the /proc start time.
#include <fcntl.h>
#include <sys/stat.h>
#include <pthread.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "platform/file.h"
#include "platform/folders.h"
#include "platform/posix/os_error.h"
#include "platform/process.h"
#include "platform/test_support.h"

namespace norva::platform {
namespace {

using base::OsErrorKind;
using namespace std::chrono_literals;

// Every test of this program runs with a private home, so the registry stand-in and the known
// folders never touch the real user's files.
class PrivateHome : public ::testing::Environment {
 public:
  void SetUp() override {
    // Made in SetUp, before any test runs, because the variables set below point into it.
    home_ = std::make_unique<test::TempDir>();
    ::setenv("HOME", home_->path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_->path() / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_->path() / ".local" / "share").c_str(), 1);
    ::unsetenv("XDG_DESKTOP_DIR");
  }
  void TearDown() override { home_.reset(); }

 private:
  // Held by pointer so the directory comes into being in SetUp, not when the environment object is
  // built at static initialisation.
  std::unique_ptr<test::TempDir> home_;
};
// The constant is there only so that its initialiser runs before main. GoogleTest takes ownership
// of the environment, so nothing here deletes it.
const auto* const kPrivateHome = ::testing::AddGlobalTestEnvironment(new PrivateHome);

// Sets or clears environment variables for one scope.
class ScopedEnv {
 public:
  // A null value clears the variable for the scope, which differs from setting it to "". List each
  // name once: on a repeat, the destructor's last restore would put back the value set by the
  // first entry.
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (auto [name, value] : values) {
      const char* old = std::getenv(name);
      // Copied into a string before the change below, since the pointer from getenv may not
      // survive setenv. An empty optional records that the variable was unset, so the destructor
      // unsets it again.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (auto& [name, old] : saved_) old ? ::setenv(name.c_str(), old->c_str(), 1) : ::unsetenv(name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(PosixFoldersTest, KnownFoldersFollowXdg) {
  struct Case {
    const char* data_home;
    const char* desktop;
    KnownFolder folder;
    const char* expected;
  };
  // A null here means unset. A relative XDG_DATA_HOME counts as unset too, so the fifth row falls
  // back to the folder under HOME. Local and roaming data share one folder.
  const Case cases[] = {
      {"/xdg/data", nullptr, KnownFolder::local_app_data, "/xdg/data"},
      {"/xdg/data", nullptr, KnownFolder::roaming_app_data, "/xdg/data"},
      {"/xdg/data", nullptr, KnownFolder::programs, "/xdg/data/applications"},
      {nullptr, nullptr, KnownFolder::local_app_data, "/home/ana/.local/share"},
      {"relative/ignored", nullptr, KnownFolder::roaming_app_data, "/home/ana/.local/share"},
      {nullptr, nullptr, KnownFolder::programs, "/home/ana/.local/share/applications"},
      {nullptr, nullptr, KnownFolder::desktop, "/home/ana/Desktop"},
      {nullptr, "/elsewhere/Area de Trabalho", KnownFolder::desktop, "/elsewhere/Area de Trabalho"},
  };
  for (const Case& c : cases) {
    ScopedEnv env({{"HOME", "/home/ana"}, {"XDG_DATA_HOME", c.data_home}, {"XDG_DESKTOP_DIR", c.desktop}});
    // An error becomes "<error>", which equals no expected path, so a failed lookup shows up as an
    // ordinary mismatch.
    EXPECT_EQ(known_folder(c.folder).value_or("<error>"), c.expected) << static_cast<int>(c.folder);
  }
}

TEST(PosixFoldersTest, LocaleFromEnvironment) {
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* expected;
  };
  // LC_ALL beats LC_MESSAGES, which beats LANG, and an empty variable is passed over like an unset
  // one. The encoding or modifier is dropped and '_' becomes '-': "fr_FR@euro" gives "fr-FR". C,
  // POSIX and no setting at all give "en-US".
  const Case cases[] = {
      {nullptr, nullptr, "pt_BR.UTF-8", "pt-BR"},
      {nullptr, "de_DE.UTF-8", "pt_BR.UTF-8", "de-DE"},
      {"ja_JP.UTF-8", "de_DE.UTF-8", "pt_BR.UTF-8", "ja-JP"},
      {"", "", "fr_FR@euro", "fr-FR"},
      {nullptr, nullptr, "C", "en-US"},
      {nullptr, nullptr, "C.UTF-8", "en-US"},
      {nullptr, nullptr, "POSIX", "en-US"},
      {nullptr, nullptr, nullptr, "en-US"},
  };
  for (const Case& c : cases) {
    ScopedEnv env({{"LC_ALL", c.lc_all}, {"LC_MESSAGES", c.lc_messages}, {"LANG", c.lang}});
    EXPECT_EQ(user_locale_name(), c.expected) << (c.lang ? c.lang : "(unset)");
  }
}

TEST(PosixErrorTest, ErrnoKindsAndText) {
  struct Case {
    int err;
    OsErrorKind kind;
  };
  const Case cases[] = {
      {ENOENT, OsErrorKind::not_found},          {ENOTDIR, OsErrorKind::not_found},
      {EACCES, OsErrorKind::access_denied},      {EPERM, OsErrorKind::access_denied},
      {EEXIST, OsErrorKind::already_exists},     {ENOSPC, OsErrorKind::disk_full},
      {EDQUOT, OsErrorKind::disk_full},          {EBUSY, OsErrorKind::sharing_violation},
      {ETXTBSY, OsErrorKind::sharing_violation}, {EAGAIN, OsErrorKind::would_block},
      {EINTR, OsErrorKind::interrupted},         {ETIMEDOUT, OsErrorKind::timed_out},
      {EINVAL, OsErrorKind::invalid_input},      {EIO, OsErrorKind::other},
  };
  for (const Case& c : cases) EXPECT_EQ(posix::kind_of_errno(c.err), c.kind) << c.err;
  EXPECT_EQ(posix::errno_error(ENOENT).to_string(), "No such file or directory (os error 2)");
  // A kind passed by the caller wins over the mapping: EAGAIN alone would be would_block, as in
  // the table.
  EXPECT_EQ(posix::errno_error(EAGAIN, OsErrorKind::lock_violation).os_kind(), OsErrorKind::lock_violation);
}

// Each invalid byte gives its own U+FFFD (EF BF BD), not one per broken sequence: the three bytes
// of a surrogate become three replacements.
TEST(PosixPathTest, InvalidUtf8BytesBecomeReplacementCharacters) {
  // The literals are split because a hex escape takes every hex digit after it: "\xFFb" would be
  // read as one escape.
  EXPECT_EQ(path_to_utf8(std::filesystem::path("a\xFF"
                                               "b")),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(path_to_utf8(std::filesystem::path("\xC3")), "\xEF\xBF\xBD");                                  // cut short
  EXPECT_EQ(path_to_utf8(std::filesystem::path("\xED\xA0\x80")), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(path_to_utf8(std::filesystem::path("\xC0\xAF")), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
  EXPECT_EQ(path_to_utf8(std::filesystem::path("\xF0\x9F\x98\x80")), "\xF0\x9F\x98\x80");  // 4 bytes, valid
}

// Another program may put a FIFO under a name we read or write while holding a lock: every open
// returns at once with an error instead of waiting for the FIFO's other end.
TEST(PosixFileTest, FifoIsRefusedWithoutWaiting) {
  test::TempDir dir;
  // Nobody opens the other end, so a plain blocking open for reading or for writing alone would
  // hang here rather than fail.
  ASSERT_EQ(::mkfifo((dir / "state-a.json").c_str(), 0600), 0);
  for (FileAccess access : {FileAccess::read, FileAccess::write, FileAccess::read_write}) {
    // create_new is not in the list: the existing name would make it fail whether or not it is a
    // FIFO.
    for (Creation creation : {Creation::open_existing, Creation::open_always, Creation::create_always}) {
      SCOPED_TRACE(static_cast<int>(access) * 10 + static_cast<int>(creation));
      EXPECT_FALSE(File::open(dir / "state-a.json", {.access = access, .creation = creation}).has_value());
    }
  }
  auto regular = File::open(dir / "plain", {.access = FileAccess::write, .creation = Creation::create_new});
  ASSERT_TRUE(regular.has_value());
  EXPECT_EQ(::fcntl(regular->native_handle(), F_GETFL) & O_NONBLOCK, 0);  // blocking again once open
}

TEST(PosixProcessTest, DescriptorsWithoutCloexecStayBehind) {
  test::TempDir dir;
  std::filesystem::path lock_path = dir / "lock";
  int raw = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);  // deliberately inheritable
  ASSERT_GE(raw, 0);
  // Zeroed, so start and length 0 cover the whole file, and l_pid is 0 as the F_OFD commands
  // require.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  // This lock belongs to the open file description, not the process, so a copy of the descriptor
  // in the child would hold it after our close.
  ASSERT_EQ(::fcntl(raw, F_OFD_SETLK, &whole), 0);
  auto child = start_process({.program = test::test_child_path(), .arguments = {"hang"}});
  ASSERT_TRUE(child.has_value());
  ::close(raw);  // had the child kept a copy, the lock would live on in it
  auto file = File::open(lock_path, {.access = FileAccess::read_write});
  ASSERT_TRUE(file.has_value());
  // The second open has its own file description, so a surviving lock would conflict even within
  // this process.
  EXPECT_TRUE(file->try_lock_exclusive().has_value());
  // Killed only after the lock attempt: a child that had already ended would have released an
  // inherited lock and hidden the leak.
  child->process.kill_and_wait();
}

TEST(PosixProcessTest, StartTimeIsTheRightStatField) {
  // A program name with blanks and parentheses, which a naive parse of /proc/<pid>/stat trips on.
  test::TempDir dir;
  std::filesystem::path odd = dir / "x) (y z";
  std::error_code ec;
  std::filesystem::copy_file(test::test_child_path(), odd, ec);
  ASSERT_FALSE(ec);
  std::filesystem::permissions(odd, std::filesystem::perms::owner_all, ec);
  auto child = start_process({.program = odd, .arguments = {"hang"}});
  ASSERT_TRUE(child.has_value()) << child.error().to_string();
  auto ticks = creation_time(child->process.id());
  // The start time is read first because the /proc entry goes away once the child is reaped. The
  // result is checked only afterwards, so a failed read does not leave the child running.
  child->process.kill_and_wait();
  ASSERT_TRUE(ticks.has_value());

  double uptime = 0;
  std::ifstream("/proc/uptime") >> uptime;
  // The stat field counts clock ticks since boot: at 100 ticks per second, 123400 means 1234
  // seconds, comparable with the first number in /proc/uptime.
  double started_at = static_cast<double>(*ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  EXPECT_NEAR(started_at, uptime, 5.0);  // the child started just now
}

// Linux keeps 15 bytes and a NUL, and pthread_setname_np refuses longer names instead of cutting
// them, so the function under test must cut the 18 characters itself.
TEST(ThreadNameTest, LongNamesAreCutToWhatLinuxKeeps) {
  std::string seen;
  // Run on its own thread so the test runner keeps its name; join makes `seen` ready to read.
  std::thread([&] {
    set_current_thread_name("diagnostics-upload");
    char name[32] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    seen = name;
  }).join();
  EXPECT_EQ(seen, "diagnostics-upl");
}

}  // namespace
}  // namespace norva::platform
