#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/posix/os_error.h"
#include "platform/posix/pidfd.h"
#include "platform/process.h"

extern char** environ;

namespace norva::platform {

using base::Result;
using posix::fail_errno;
using posix::fail_last;

namespace {

// posix_spawn's C structures, destroyed on every path.
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};
struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

// A descriptor at 0, 1 or 2 (when this process lacks one of its standard streams) would be
// overwritten by another stream's dup2 in the child; move it above them.
Result<UniqueHandle> above_standard(UniqueHandle fd) {
  if (fd.get() > 2) return fd;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return fail_last();
  return UniqueHandle(moved);
}

// Parent and child ends of one pipe; `child_reads` for the child's stdin.
struct PipeEnds {
  UniqueHandle parent;
  UniqueHandle child;
};
Result<PipeEnds> make_pipe(bool child_reads) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail_last();
  UniqueHandle read_end(fds[0]), write_end(fds[1]);
  auto read_fd = above_standard(std::move(read_end));
  if (!read_fd) return std::unexpected(std::move(read_fd.error()));
  auto write_fd = above_standard(std::move(write_end));
  if (!write_fd) return std::unexpected(std::move(write_fd.error()));
  if (child_reads) return PipeEnds{std::move(*write_fd), std::move(*read_fd)};
  return PipeEnds{std::move(*read_fd), std::move(*write_fd)};
}

// Sets up one standard stream of the child; a pipe's parent end lands in `parent_end`.
Result<void> plan_stream(SpawnActions& spawn, int target, StdioMode mode, UniqueHandle& child_end,
                         UniqueHandle& parent_end) {
  int rc = 0;
  if (mode == StdioMode::null || mode == StdioMode::none) {
    rc = posix_spawn_file_actions_addopen(&spawn.actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
  } else if (mode == StdioMode::pipe) {
    auto ends = make_pipe(target == 0);
    if (!ends) return std::unexpected(std::move(ends.error()));
    parent_end = std::move(ends->parent);
    child_end = std::move(ends->child);
    rc = posix_spawn_file_actions_adddup2(&spawn.actions, child_end.get(), target);
  }
  if (rc != 0) return fail_errno(rc);
  return {};
}

std::vector<char*> c_strings(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (const auto& text : texts) out.push_back(const_cast<char*>(text.c_str()));
  out.push_back(nullptr);
  return out;
}

bool has_nul(const std::vector<std::string>& texts) {
  for (const auto& text : texts) {
    if (text.find('\0') != std::string::npos) return true;
  }
  return false;
}

// The child starts with no signal blocked and SIGPIPE at its default, whatever this process does.
Result<void> plan_signals(SpawnAttributes& spawn) {
  sigset_t none, pipe_only;
  sigemptyset(&none);
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  int rc = posix_spawnattr_setsigmask(&spawn.attributes, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&spawn.attributes, &pipe_only);
  if (rc == 0) rc = posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc != 0) return fail_errno(rc);
  return {};
}

}  // namespace

Result<StartedProcess> start_process(const ProcessOptions& options) {
  // A relative program is found from our working folder, as CreateProcessW does, not from the
  // child's.
  std::error_code ec;
  std::filesystem::path program = std::filesystem::absolute(options.program, ec);
  if (ec) return fail_errno(ec.value());
  std::vector<std::string> argv_texts{options.program.native()};
  argv_texts.insert(argv_texts.end(), options.arguments.begin(), options.arguments.end());
  if (has_nul(argv_texts) || (options.environment && has_nul(*options.environment))) return fail_errno(EINVAL);

  SpawnActions spawn;
  std::array<UniqueHandle, 3> child_ends, parent_ends;
  const std::array<StdioMode, 3> modes{options.stdin_mode, options.stdout_mode, options.stderr_mode};
  for (int target = 0; target < 3; ++target) {
    auto planned = plan_stream(spawn, target, modes[target], child_ends[target], parent_ends[target]);
    if (!planned) return std::unexpected(std::move(planned.error()));
  }
  if (options.working_directory) {
    int rc = posix_spawn_file_actions_addchdir_np(&spawn.actions, options.working_directory->c_str());
    if (rc != 0) return fail_errno(rc);
  }
  // Only the standard streams reach the child, even descriptors opened without O_CLOEXEC by
  // libraries.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3); rc != 0) return fail_errno(rc);
  SpawnAttributes attributes;
  if (auto signals = plan_signals(attributes); !signals) return std::unexpected(std::move(signals.error()));

  std::vector<char*> argv = c_strings(argv_texts);
  std::vector<char*> envp = options.environment ? c_strings(*options.environment) : std::vector<char*>{};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &spawn.actions, &attributes.attributes, argv.data(),
                       options.environment ? envp.data() : environ);
  if (rc != 0) return fail_errno(rc);

  // The child cannot be reaped before we wait, so its pid still names it here.
  UniqueHandle pidfd(posix::pidfd_open(pid));
  StartedProcess started{Process(std::move(pidfd), static_cast<uint32_t>(pid), true), {}, {}, {}};
  if (parent_ends[0].valid()) started.stdin_pipe.emplace(std::move(parent_ends[0]));
  if (parent_ends[1].valid()) started.stdout_pipe.emplace(std::move(parent_ends[1]));
  if (parent_ends[2].valid()) started.stderr_pipe.emplace(std::move(parent_ends[2]));
  return started;
}

}  // namespace norva::platform
