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

namespace {

Result<void> write_and_move(const std::filesystem::path& target, const std::filesystem::path& temp,
                            std::string_view bytes, const platform::OpenOptions& options) {
  auto written = [&]() -> Result<void> {
    auto file = platform::File::open(temp, options);
    if (!file) return fail(std::move(file.error()));
    if (auto r = file->write_all(bytes); !r) return r;
    return file->flush();
  }();  // closed here: a copy of the target must not meet our write handle on Windows
  if (written) written = platform::move_replace(temp, target);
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
  return write_and_move(target, temp, bytes,
                        {.access = platform::FileAccess::write, .creation = platform::Creation::create_new,
                         .share_read = false, .share_write = false, .share_delete = false});
}

Result<void> replace_file_through(const std::filesystem::path& target, const std::filesystem::path& temp,
                                  std::string_view bytes) {
  // A stale temporary file of a failed write, or a link planted there, must not be written through.
  if (auto removed = platform::remove_file(temp); !removed && removed.error().os_kind() != OsErrorKind::not_found) {
    return removed;
  }
  return write_and_move(target, temp, bytes,
                        {.access = platform::FileAccess::write, .creation = platform::Creation::create_new});
}

}  // namespace norva::base
