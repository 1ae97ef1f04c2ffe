// Test-only fault injection in the file layer, for crash and failure tests: a process-wide hook
// that can make a chosen write, flush, move, copy, removal, creation, hold or entry lookup fail as
// if the system had refused it, and a variable that ends the process at a chosen point instead.
// Production builds have none of this.
#pragma once

#ifdef NORVA_TESTING

#include <filesystem>
#include <functional>
#include <optional>

#include "base/error.h"

namespace norva::platform::faults {

enum class FaultPoint {
  write,      // File::write_all
  flush,      // File::flush, flush_directory
  move,       // move_replace, rename_no_replace
  entry,      // DirectoryReader::status: the listed entry's path, as if it could not be examined
  copy,       // copy_file
  remove,     // remove_file, remove_directory, remove_tree
  create,     // File::open with a creating disposition, create_directory, create_directories
  terminate,  // Process::terminate of a process still running (empty path)
  wait,       // Process::wait_until and wait of a process not yet seen ended (empty path)
  hold,       // File::open of an existing file sharing neither reading nor writing: as if another
              // process had it open (only Windows has share modes to refuse it)
};

// NORVA_TEST_CRASH_AT="<point>:<n>" (point as spelled above, n 1-based) ends the process with
// kCrashExitCode at the nth operation at that point of the process, before it touches anything and
// without any cleanup: a crash at that instant. Operations in a row on the same path count as one
// (a file written in many pieces is one step). Read once per process.
inline constexpr const char* kCrashVariable = "NORVA_TEST_CRASH_AT";
inline constexpr int kCrashExitCode = 86;

// Asked before each operation at a fault point, with the path it works on (the file's path, the
// directory, the move's source). A returned OsError makes that operation fail with it before it
// touches anything.
using FaultHook = std::function<std::optional<base::OsError>(FaultPoint point, const std::filesystem::path& path)>;

// Installs the hook for the whole process; an empty function removes it.
void set_fault_hook(FaultHook hook);

// A hook that fails only the nth (1-based) operation at `point` after its installation.
FaultHook fail_nth(FaultPoint point, int nth, base::OsError error);

// A hook that fails every operation at `point` on exactly `path`.
FaultHook fail_at(FaultPoint point, std::filesystem::path path, base::OsError error);

// Installs a hook for one scope.
class ScopedFaultHook {
 public:
  explicit ScopedFaultHook(FaultHook hook) { set_fault_hook(std::move(hook)); }
  ScopedFaultHook(const ScopedFaultHook&) = delete;
  ScopedFaultHook& operator=(const ScopedFaultHook&) = delete;
  ~ScopedFaultHook() { set_fault_hook({}); }
};

// For the implementations: what the hook says about this operation.
std::optional<base::Error> injected_fault(FaultPoint point, const std::filesystem::path& path);

}  // namespace norva::platform::faults

#endif  // NORVA_TESTING
