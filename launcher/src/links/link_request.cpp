/*
 * Stores one request as a JSON file: the profile is checked, the clock read, the folders made, the
 * record serialized, then the bytes go to a temporary name and move to the final one. One clock
 * reading supplies both the record's time and the file name, so the two agree. A name clash at the
 * create or at the move sends the loop on to the next name; other errors end it at once. The file
 * handle, which shares nothing, goes out of scope before the move.
 */
#include "launcher/src/links/link_request.h"

#include <string>

#include "base/files/file_io.h"
#include "base/time/clock.h"
#include "launcher/src/links/link_text.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;
using base::Error;
using base::OsErrorKind;
using base::Result;

constexpr std::size_t kMaxProfileBytes = 64;
constexpr int64_t kHundredNanosPerSecond = 10'000'000;
constexpr uint32_t kNanosPerMilli = 1'000'000;
constexpr uint32_t kNanoStep = 100;

// Padding lets names sort by millisecond as plain text: 42 at width 9 becomes 000000042. A value
// longer than the width keeps its digits uncut.
std::string zero_padded(uint64_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

bool already_exists(const Error& error) { return error.os_kind() == OsErrorKind::already_exists; }

// Writes and flushes the temporary file; the file stays behind when a write
// fails, as the name is unique to this request.
Result<fs::path> write_temporary(const fs::path& folder, const std::string& base_name, std::string_view bytes) {
  fs::path temp = folder / ("." + base_name + ".tmp");
  // create_new makes the open itself the claim on the name, so two requests cannot write into one
  // file.
  auto file = platform::File::open(temp, {.access = platform::FileAccess::write,
                                          .creation = platform::Creation::create_new,
                                          .share_read = false,
                                          .share_write = false,
                                          .share_delete = false});
  if (!file) return base::fail(std::move(file.error()));
  if (auto written = file->write_all(bytes); !written) return base::fail(std::move(written.error()));
  if (auto flushed = file->flush(); !flushed) return base::fail(std::move(flushed.error()));
  return temp;
}

Result<fs::path> write_request_file(const fs::path& folder, const RequestTime& time, std::string_view bytes,
                                    const RequestTexts& texts) {
  const uint32_t process_id = platform::current_process_id();
  // The last 100 ns step of the starting millisecond: 123'456'700 gives 123'000'000 + 999'900 =
  // 123'999'900. Going further would contradict the milliseconds at the front of the name.
  const uint32_t last_nanos = time.nanos / kNanosPerMilli * kNanosPerMilli + (kNanosPerMilli - kNanoStep);
  Error clash;
  for (uint32_t nanos = time.nanos; nanos <= last_nanos; nanos += kNanoStep) {
    const std::string base_name = request_base_name(time.unix_ms, process_id, nanos);
    auto temp = write_temporary(folder, base_name, bytes);
    if (!temp) {
      // The clash check below runs after the context was added, so context() must keep the system
      // error kind.
      Error error = std::move(temp.error()).context(std::string(texts.write_failed));
      if (!already_exists(error)) return base::fail(std::move(error));
      clash = std::move(error);
      continue;
    }
    fs::path final_path = folder / (base_name + ".json");
    // The move can clash although the temporary name was free, since a finished request no longer
    // holds its temporary name.
    auto moved = platform::rename_no_replace(*temp, final_path);
    if (moved) return final_path;
    (void)platform::remove_file(*temp);
    Error error = std::move(moved.error()).context(std::string(texts.activate_failed));
    if (!already_exists(error)) return base::fail(std::move(error));
    clash = std::move(error);
  }
  // Every name of this millisecond is taken.
  return base::fail(std::move(clash));
}

}  // namespace

bool is_valid_activation_profile(std::string_view profile) { return is_link_token(profile, kMaxProfileBytes); }

fs::path request_folder(const fs::path& launcher_dir, std::string_view profile) {
  return launcher_dir / "room-invites" / fs::path(std::string(profile));
}

Result<RequestTime> read_request_time() {
  const int64_t unix_100ns = base::now_unix_100ns();
  if (unix_100ns < 0) return base::fail("relogio do sistema anterior a 1970");
  // Both parts come from one reading: 17'000'000'001'234'567 units give 1'700'000'000'123 ms and
  // 1'234'567 * 100 = 123'456'700 ns. The product stays below 10^9, so it fits 32 bits.
  return RequestTime{.unix_ms = static_cast<uint64_t>(unix_100ns / 10'000),
                     .nanos = static_cast<uint32_t>(unix_100ns % kHundredNanosPerSecond) * kNanoStep};
}

std::string request_base_name(uint64_t unix_ms, uint32_t process_id, uint32_t nanos) {
  return zero_padded(unix_ms, 20) + "-" + std::to_string(process_id) + "-" + zero_padded(nanos, 9);
}

Result<fs::path> store_request(const fs::path& launcher_dir, std::string_view profile, const RequestTexts& texts,
                               const std::function<Result<std::string>(uint64_t unix_ms)>& serialize) {
  // Checked before the profile becomes a path component, so ".." or "a/b" cannot lead out of
  // room-invites.
  if (!is_valid_activation_profile(profile)) return base::fail("perfil de ativacao invalido");
  auto time = read_request_time();
  if (!time) return base::fail(std::move(time.error()));
  const fs::path folder = request_folder(launcher_dir, profile);
  // The client takes its requests out of this folder: whatever stands at its name or at
  // "room-invites" (a link that would have the request land elsewhere) gives way to a folder of our
  // own, never followed.
  auto created = base::make_own_folder_with_parents(folder.parent_path());
  if (created) created = base::make_own_folder(folder);
  if (!created) return base::fail(std::move(created.error()).context("nao foi possivel preparar os convites"));
  // Runs once the folders exist, so a failure here leaves them in place but no file.
  auto bytes = serialize(time->unix_ms);
  if (!bytes) {
    if (texts.serialize_failed.empty()) return base::fail(std::move(bytes.error()));
    return base::fail(std::move(bytes.error()).context(std::string(texts.serialize_failed)));
  }
  return write_request_file(folder, *time, *bytes, texts);
}

}  // namespace norva::launcher
