#include "base/files/file_io.h"

#include <limits>

#include "base/crypto/token.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace norva::base {

Result<std::string> read_capped(platform::File& file, uint64_t max_bytes) {
  // One byte past the cap tells an oversized file from one of exactly the cap; a cap that no
  // file can pass needs no such byte (and must not wrap to a zero-byte read).
  constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();
  size_t limit = max_bytes >= kNoLimit ? kNoLimit : static_cast<size_t>(max_bytes) + 1;
  auto content = file.read_up_to(limit);
  if (!content) return fail(std::move(content.error()));
  if (content->size() > max_bytes) return fail("arquivo excede o limite de " + std::to_string(max_bytes) + " bytes");
  return content;
}

Result<std::string> read_file_capped(const std::filesystem::path& path, uint64_t max_bytes) {
  auto file = platform::File::open(path, {});
  if (!file) return fail(std::move(file.error()));
  return read_capped(*file, max_bytes);
}

Result<void> clear_path(const std::filesystem::path& path) {
  // A file or a link is one removal of the name; only a real folder is walked.
  auto there = platform::symlink_status(path);
  auto removed =
      there && there->kind == platform::FileKind::directory ? platform::remove_tree(path) : platform::remove_file(path);
  if (!removed && removed.error().os_kind() != OsErrorKind::not_found) return removed;
  return {};
}

Result<void> write_fresh_file(const std::filesystem::path& path, std::string_view bytes) {
  if (auto cleared = clear_path(path); !cleared) return cleared;
  // Exclusive and without following: a name taken again since the clearing fails here instead
  // of being written through.
  auto file =
      platform::File::open(path, {.access = platform::FileAccess::write, .creation = platform::Creation::create_new});
  if (!file) return fail(std::move(file.error()));
  if (auto written = file->write_all(bytes); !written) return written;
  return file->flush();
}

Result<void> move_into_place(const std::filesystem::path& from, const std::filesystem::path& target) {
  // A file or a link to one is replaced by the move as a name. A folder (or a link to one, a
  // directory entry on Windows) would refuse it for good.
  auto there = platform::symlink_status(target);
  if (there && there->kind != platform::FileKind::file) {
    if (auto cleared = clear_path(target); !cleared) return cleared;
  }
  return platform::move_replace(from, target);
}

Result<void> make_own_folder(const std::filesystem::path& path) {
  auto there = platform::symlink_status(path);
  if (there && there->kind == platform::FileKind::directory) return {};
  if (there) {
    if (auto cleared = clear_path(path); !cleared) return cleared;
  }
  auto made = platform::create_directory(path);
  if (made || made.error().os_kind() != OsErrorKind::already_exists) return made;
  // Made by someone else meanwhile: fine only when it is a folder.
  there = platform::symlink_status(path);
  if (there && there->kind == platform::FileKind::directory) return {};
  return made;
}

Result<void> make_own_folder_with_parents(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    if (auto made = platform::create_directories(path.parent_path()); !made) return made;
  }
  return make_own_folder(path);
}

Result<void> clear_unless_plain_file(const std::filesystem::path& path) {
  auto there = platform::symlink_status(path);
  if (!there || there->is_regular_file()) return {};
  return clear_path(path);
}

namespace {

Result<void> move_and_flush(const std::filesystem::path& target, const std::filesystem::path& temp,
                            Result<void> written) {
  if (written) written = move_into_place(temp, target);
  if (!written) {
    (void)platform::remove_file(temp);
    return written;
  }
  // The move itself must reach the disk too; a failure here cannot undo it.
  (void)platform::flush_directory(target.has_parent_path() ? target.parent_path() : std::filesystem::path("."));
  return {};
}

}  // namespace

Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  std::filesystem::path temp = target;
  temp += "." + new_prefixed_id("tmp") + ".tmp";
  auto written = [&]() -> Result<void> {
    auto file = platform::File::open(temp, {.access = platform::FileAccess::write,
                                            .creation = platform::Creation::create_new,
                                            .share_read = false,
                                            .share_write = false,
                                            .share_delete = false});
    if (!file) return fail(std::move(file.error()));
    if (auto r = file->write_all(bytes); !r) return r;
    return file->flush();
  }();  // closed here: a copy of the target must not meet our write handle on Windows
  return move_and_flush(target, temp, std::move(written));
}

Result<void> replace_file_through(const std::filesystem::path& target, const std::filesystem::path& temp,
                                  std::string_view bytes) {
  // A stale temporary file of a failed write, or anything planted at its name, is never written
  // through: the temporary file is always a new one.
  return move_and_flush(target, temp, write_fresh_file(temp, bytes));
}

Result<void> replace_file_and_backup(const std::filesystem::path& target, const std::filesystem::path& temp,
                                     const std::filesystem::path& backup, std::string_view bytes) {
  if (auto replaced = replace_file_through(target, temp, bytes); !replaced) return replaced;
  (void)replace_file_through(backup, temp, bytes);
  return {};
}

}  // namespace norva::base
