// Request files that hand a link over to the game client: one small JSON file
// per request in "room-invites/<profile>" under the launcher data directory,
// given its final name in one move so that a reader never sees half a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace norva::launcher {

// 1 to 64 bytes of ASCII letters, digits, "_" and "-".
bool is_valid_activation_profile(std::string_view profile);

// launcher_dir / "room-invites" / profile
std::filesystem::path request_folder(const std::filesystem::path& launcher_dir, std::string_view profile);

struct RequestTime {
  uint64_t unix_ms = 0;  // whole milliseconds since 1970, rounded down
  uint32_t nanos = 0;    // within the current second, a multiple of 100
};

// The system clock's precise reading; fails with "relogio do sistema anterior
// a 1970" before the epoch. Test builds follow base::ScopedTestClock when one
// is active (then nanos is the millisecond's start).
base::Result<RequestTime> read_request_time();

// Milliseconds zero-padded to 20 digits, "-", the process id, "-", the
// nanoseconds zero-padded to 9 digits.
std::string request_base_name(uint64_t unix_ms, uint32_t process_id, uint32_t nanos);

// The texts of one kind of request, each followed by ": " and the cause.
struct RequestTexts {
  std::string_view serialize_failed;  // the record cannot be written as JSON; empty: the cause alone
  std::string_view write_failed;      // the temporary file cannot be written
  std::string_view activate_failed;   // the move to the final name failed
};

inline constexpr RequestTexts kRoomInviteTexts{.serialize_failed = "nao foi possivel serializar o convite",
                                               .write_failed = "nao foi possivel guardar o convite",
                                               .activate_failed = "nao foi possivel ativar o convite"};
inline constexpr RequestTexts kMapActivationTexts{.serialize_failed = "",
                                                  .write_failed = "nao foi possivel guardar o mapa",
                                                  .activate_failed = "nao foi possivel ativar o mapa"};

// The store after the caller's own value check: profile, clock, request
// folder ("nao foi possivel preparar os convites"), then `serialize` with the
// request time's milliseconds gives the file's bytes.
//
// The bytes go to "." + base name + ".tmp" (created new, flushed) and move to
// base name + ".json" without ever replacing a file. When either name is
// taken, by another request of the same clock reading, the next 100 ns step
// of the same millisecond is tried, so every name keeps the one pattern and
// its first 20 digits always equal the record's milliseconds. Returns the
// final path.
base::Result<std::filesystem::path> store_request(
    const std::filesystem::path& launcher_dir, std::string_view profile, const RequestTexts& texts,
    const std::function<base::Result<std::string>(uint64_t unix_ms)>& serialize);

}  // namespace norva::launcher
