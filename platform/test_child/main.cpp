// A small program the platform tests start as a child process. The first argument picks what it
// does; results come back through its exit code and standard output.
//   lock <file>        try the whole-file lock once: exit 0 when taken, 3 when held elsewhere, 4 on
//                      another error
//   hold-lock <file>   take the lock, print "locked", keep it until standard input ends
//   env                print the working folder, then one environment entry per line
//   exit <code>        exit with that code
//   print <text>       print the text and exit
//   args <text>...     print each argument on a line of its own
//   write <text>       write the text and a line break to standard output and "err" and a line
//                      break to standard error, as raw bytes
//   echo               copy standard input to standard output
//   ready-then-hang    print "ready", then sleep
//   hang               sleep
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/standard_output.h"

#ifdef _WIN32
#define NORVA_ENVIRON _environ
#else
extern char** environ;
#define NORVA_ENVIRON environ
#endif

namespace {

using norva::platform::File;

constexpr int kLockViolation = 3;
constexpr int kOtherError = 4;
constexpr int kUsage = 64;

std::optional<File> open_lock_file(const char* path) {
  auto file = File::open(norva::platform::path_from_utf8(path), {.access = norva::platform::FileAccess::read_write,
                                                                 .creation = norva::platform::Creation::open_always});
  if (!file) return std::nullopt;
  return std::move(*file);
}

int try_lock(const char* path) {
  auto file = open_lock_file(path);
  if (!file) return kOtherError;
  auto locked = file->try_lock_exclusive();
  if (locked) return 0;
  return locked.error().os_kind() == norva::base::OsErrorKind::lock_violation ? kLockViolation : kOtherError;
}

int hold_lock(const char* path) {
  auto file = open_lock_file(path);
  if (!file || !file->try_lock_exclusive()) return kOtherError;
  std::cout << "locked" << std::flush;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}

int print_environment() {
  std::error_code ec;
  std::cout << norva::platform::path_to_utf8(std::filesystem::current_path(ec)) << '\n';
  for (char** entry = NORVA_ENVIRON; *entry != nullptr; ++entry) std::cout << *entry << '\n';
  return 0;
}

int echo() {
  std::cout << std::cin.rdbuf();
  return 0;
}

int hang() {
  std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return kUsage;
  std::string_view mode = argv[1];
  if (mode == "lock" && argc == 3) return try_lock(argv[2]);
  if (mode == "hold-lock" && argc == 3) return hold_lock(argv[2]);
  if (mode == "env") return print_environment();
  if (mode == "exit" && argc == 3) std::exit(static_cast<int>(std::strtoul(argv[2], nullptr, 10)));
  if (mode == "print" && argc == 3) {
    std::cout << argv[2] << std::flush;
    return 0;
  }
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) std::cout << argv[i] << '\n';
    return 0;
  }
  if (mode == "write" && argc == 3) {
    bool written = norva::platform::write_standard_output(std::string(argv[2]) + "\n") &&
                   norva::platform::write_standard_error("err\n");
    return written ? 0 : kOtherError;
  }
  if (mode == "echo") return echo();
  if (mode == "ready-then-hang") {
    std::cout << "ready" << std::flush;
    return hang();
  }
  if (mode == "hang") return hang();
  return kUsage;
}
