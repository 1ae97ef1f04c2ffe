/*
 * Prepares what is needed to start an exit observer for a running client and holds it until it is
 * collected. Arming passes its checks in order: a started diagnostics run, a readable creation
 * time, a valid spec, the program's bytes and a usable copy of them in the run's folder; the first
 * that fails ends the call with the slot untouched. The copy is named by the SHA-256 of its
 * content, which lets a later arming reuse it. File work happens before the slot's mutex is taken.
 */
#include "launcher/src/boot/runtime_exit_observer.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/crypto/token.h"
#include "base/files/file_io.h"
#include "diagnostics/src/lib/run.h"
#include "platform/directory_reader.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace norva::launcher {

namespace fs = std::filesystem;

namespace {

// Exactly 32 entries still pass; a 33rd refuses the arming.
constexpr size_t kMaxFolderEntries = 32;
constexpr size_t kKeptOtherCopies = 3;
// Applies only when the target name is absent, after trimming: three remaining .exe files still
// let a fourth be written.
constexpr size_t kMaxExeEntries = 3;
constexpr size_t kTmpEntriesRead = 64;
constexpr size_t kMaxTmpEntries = 3;

struct Slot {
  std::mutex mutex;
  std::optional<PendingExitObserver> pending;
};

Slot& slot() {
  static Slot s;
  return s;
}

#ifdef NORVA_TESTING
std::optional<fs::path>& program_source_override() {
  static std::optional<fs::path> path;
  return path;
}
#endif

base::Result<fs::path> program_source() {
#ifdef NORVA_TESTING
  if (program_source_override()) return *program_source_override();
#endif
  return platform::current_executable_path();
}

std::optional<std::string> read_program(const fs::path& path) {
  auto file = platform::File::open(path, {.follow_links = true});
  if (!file) return std::nullopt;
  auto size = file->size();
  if (!size || *size > kMaxObserverProgramBytes) return std::nullopt;
  // One byte over the limit is requested, so a file that grew after the size check is refused
  // rather than cut short.
  auto bytes = file->read_up_to(kMaxObserverProgramBytes + 1);
  if (!bytes || bytes->empty() || bytes->size() > kMaxObserverProgramBytes) return std::nullopt;
  return std::move(*bytes);
}

struct Listed {
  fs::path name;
  int64_t last_write = 0;
};

// The first `limit` entries that can be read, in listing order; unreadable ones are skipped.
std::optional<std::vector<Listed>> first_readable(const fs::path& folder, size_t limit) {
  auto reader = platform::DirectoryReader::open(folder);
  if (!reader) return std::nullopt;
  std::vector<Listed> out;
  size_t failures = 0;
  // Failures have their own bound, so a reader that keeps failing cannot loop forever: with a
  // limit of 32, the 33rd failure ends the listing and what was gathered is returned.
  while (out.size() < limit && failures <= limit) {
    auto entry = reader->next();
    if (!entry) {
      ++failures;
      continue;
    }
    if (!*entry) break;
    auto status = (*entry)->status ? base::Result<platform::FileStatus>(*(*entry)->status) : reader->status(**entry);
    if (!status) {
      ++failures;
      continue;
    }
    out.push_back({(*entry)->name, status->last_write_unix_100ns});
  }
  return out;
}

// Every entry counts, unreadable ones too; the listing stops once the limit is passed.
std::optional<size_t> count_entries(const fs::path& folder, size_t stop_at) {
  auto reader = platform::DirectoryReader::open(folder);
  if (!reader) return std::nullopt;
  size_t count = 0;
  while (count < stop_at) {
    auto entry = reader->next();
    // A failed read falls through to the count, so repeated failures also reach stop_at and end
    // the loop.
    if (entry && !*entry) break;
    ++count;
  }
  return count;
}

// Compares the text after the last dot, case included: "a.b.tmp" has "tmp", "x.EXE" does not have
// "exe", and the bare name ".exe" has no extension.
bool has_extension(const fs::path& name, std::string_view extension) {
  std::string text = platform::path_to_utf8(name);
  size_t dot = text.rfind('.');
  return dot != std::string::npos && dot > 0 && text.substr(dot + 1) == extension;
}

// 64 hex digits plus the four characters of ".exe" make 68. Trimming deletes only names of this
// form, so other files in the folder stay.
bool is_copy_name(const fs::path& name) {
  std::string text = platform::path_to_utf8(name);
  if (text.size() != 68 || !text.ends_with(".exe")) return false;
  return std::all_of(text.begin(), text.begin() + 64, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

bool trim_old_copies(const fs::path& folder, const fs::path& target_name) {
  auto listed = first_readable(folder, kMaxFolderEntries);
  if (!listed) return false;
  std::vector<Listed> candidates;
  for (Listed& entry : *listed) {
    // The target is left out so that trimming cannot delete the copy this arming may reuse.
    if (entry.name != target_name && is_copy_name(entry.name)) candidates.push_back(std::move(entry));
  }
  // Oldest first, with ties in listing order. Of five candidates, k + 3 < 5 holds for k = 0 and 1,
  // so two go; adding to k instead of subtracting from the size avoids unsigned wrap-around with
  // fewer than three.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Listed& a, const Listed& b) { return a.last_write < b.last_write; });
  // A copy still running an observer cannot be deleted; it counts as removed all the same.
  for (size_t k = 0; k + kKeptOtherCopies < candidates.size(); ++k) (void)platform::remove_file(folder / candidates[k].name);
  return true;
}

std::optional<size_t> count_with_extension(const fs::path& folder, size_t read, std::string_view extension) {
  auto listed = first_readable(folder, read);
  if (!listed) return std::nullopt;
  return std::count_if(listed->begin(), listed->end(),
                       [extension](const Listed& entry) { return has_extension(entry.name, extension); });
}

// Only a copy of our own counts: a link at the name may lead anywhere and change after the check.
bool copy_matches(const fs::path& target, const std::string& bytes) {
  auto status = platform::symlink_status(target);
  if (!status || !status->is_regular_file()) return false;
  auto existing = read_program(target);
  return existing && *existing == bytes;
}

// A fully written and flushed transient file gets the final name in one move, so no observer
// ever starts from a partial copy.
bool write_copy(const fs::path& folder, const fs::path& target, const std::string& bytes) {
  auto tmp_count = count_with_extension(folder, kTmpEntriesRead, "tmp");
  if (!tmp_count || *tmp_count > kMaxTmpEntries) return false;
  const fs::path tmp = folder / platform::path_from_utf8(base::new_prefixed_id("observer") + ".tmp");
  bool ok = false;
  {
    // create_new refuses an existing name, so nothing already there is overwritten. The file
    // object's scope ends before the permission change and the move.
    auto file = platform::File::open(
        tmp, {.access = platform::FileAccess::write, .creation = platform::Creation::create_new});
    if (!file) return false;
    ok = file->write_all(bytes) && file->flush();
  }
#ifndef _WIN32
  // POSIX runs only files marked executable.
  std::error_code ec;
  fs::permissions(tmp, fs::perms::owner_exec, fs::perm_options::add, ec);
  ok = ok && !ec;
#endif
  if (ok) ok = base::move_into_place(tmp, target).has_value();
  (void)platform::remove_file(tmp);
  return ok;
}

bool prepare_copy(const fs::path& folder, const fs::path& target_name, const std::string& bytes) {
  // The client writes in the diagnostics folder: whatever stands at our folder's name is removed
  // without being followed, so no copy is written, and no old copy deleted, elsewhere.
  if (!base::make_own_folder_with_parents(folder.parent_path()) || !base::make_own_folder(folder)) return false;
  auto entries = count_entries(folder, kMaxFolderEntries + 1);
  if (!entries || *entries > kMaxFolderEntries) return false;
  if (!trim_old_copies(folder, target_name)) return false;
  const fs::path target = folder / target_name;
  // A new name adds a file and is subject to the .exe limit; replacing an existing one is not. A
  // copy that trimming failed to delete still counts here.
  if (!platform::symlink_status(target)) {
    auto exe_count = count_with_extension(folder, kMaxFolderEntries, "exe");
    if (!exe_count || *exe_count > kMaxExeEntries) return false;
    return write_copy(folder, target, bytes);
  }
  if (copy_matches(target, bytes)) return true;
  // A damaged copy under the right name is replaced; otherwise it would block every later arming.
  return write_copy(folder, target, bytes);
}

}  // namespace

void arm_runtime_exit_observer(platform::Process client, std::string_view installation_id,
                               std::string_view build_id, std::string_view backend, bool software,
                               std::string_view checkpoint) {
  const diagnostics::DiagnosticsState* run = diagnostics::diagnostics_state();
  if (run == nullptr || !run->uploadState || !run->uploadState->started.load()) return;
  auto created = client.creation_time();
  // Zero is handled like a failed read: the spec carries the time beside the process id, which the
  // system can reuse.
  if (!created || *created == 0) return;

  Spec spec{client.id(),
            *created,
            platform::path_to_utf8(run->directory),
            run->runId,
            std::string(installation_id),
            std::string(build_id),
            std::string(backend),
            software,
            std::string(checkpoint),
            diagnostics::startup_context_snapshot()};
  if (!is_valid_observer_spec(spec)) return;

  auto source = program_source();
  if (!source) return;
  auto bytes = read_program(*source);
  if (!bytes) return;
  // An unchanged program maps to the same name and finds its earlier copy; a changed one gets a
  // name of its own.
  const fs::path target_name = platform::path_from_utf8(base::sha256_hex(*bytes) + ".exe");
  const fs::path folder = run->directory / "runtime-observers";
  if (!prepare_copy(folder, target_name, *bytes)) return;

  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  if (s.pending) return;  // the first arming of the run wins
  // The id and creation time were read into the spec earlier, because the client is given away
  // here.
  s.pending = PendingExitObserver{std::move(client), std::move(spec), folder / target_name};
}

std::optional<PendingExitObserver> take_pending_exit_observer() {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  // Moving out of an optional leaves it engaged, so the exchange is what makes the slot read as
  // empty afterwards.
  return std::exchange(s.pending, std::nullopt);
}

#ifdef NORVA_TESTING
namespace test_hooks {
void set_observer_program_source(std::optional<fs::path> path) { program_source_override() = std::move(path); }
}  // namespace test_hooks
#endif

}  // namespace norva::launcher
