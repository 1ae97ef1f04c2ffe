#include "launcher/src/state/state_journal.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/files/file_io.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace norva::launcher {
namespace {

using base::fail;

base::Error with(base::Error error, std::string context) { return std::move(error.context(std::move(context))); }

}  // namespace

std::filesystem::path journal_slot_path(const std::filesystem::path& dir, char letter) {
  return dir / (std::string("state-") + letter + ".json");
}

std::string state_checksum(std::string_view bytes) { return base::sha256_hex(bytes); }

base::Result<std::optional<JournalRecord>> read_journal_slot(const std::filesystem::path& path) {
  auto file = platform::File::open(path, {});
  if (!file) {
    if (file.error().os_kind() == base::OsErrorKind::not_found) return std::nullopt;
    // Anything but a plain file at the slot's name (a link, a folder) is a damaged slot: the other
    // slot carries on, and the next save into this one replaces it.
    if (auto there = platform::symlink_status(path); there && !there->is_regular_file()) return std::nullopt;
    return fail(with(std::move(file.error()), "nao foi possivel abrir " + platform::path_to_utf8(path)));
  }
  auto size = file->size();
  if (!size) return fail(with(std::move(size.error()), "nao foi possivel ler metadata do journal"));
  if (*size == 0 || *size > kJournalSlotMaxBytes) return std::nullopt;
  auto bytes = file->read_up_to(kJournalSlotMaxBytes);
  if (!bytes) return fail(with(std::move(bytes.error()), "nao foi possivel ler journal"));

  auto record = json::read_record<JournalRecord>(*bytes);
  if (!record) return std::nullopt;
  if (record->schemaVersion != 1 || record->state.schemaVersion != 1) return std::nullopt;
  // The checksum protects the values: hash the state serialized again, not
  // the text found in the file.
  std::string canonical;
  if (auto written = write_launcher_state(canonical, record->state); !written)
    return fail(with(std::move(written.error()), "nao foi possivel validar journal"));
  if (state_checksum(canonical) != record->checksum) return std::nullopt;
  return std::optional<JournalRecord>(std::move(*record));
}

base::Result<StateJournal> open_state_journal(const std::filesystem::path& dir) {
  if (auto created = platform::create_directories(dir); !created)
    return fail(with(std::move(created.error()), "nao foi possivel criar state dir"));
  struct Slot {
    JournalRecord record;
    char letter;
  };
  std::vector<Slot> records;
  for (char letter : {'a', 'b'}) {
    auto slot = read_journal_slot(journal_slot_path(dir, letter));
    if (!slot) return fail(std::move(slot.error()));
    if (*slot) records.push_back({std::move(**slot), letter});
  }
  // Stable: with equal generations the slot read second ("b") wins.
  std::stable_sort(records.begin(), records.end(),
                   [](const Slot& l, const Slot& r) { return l.record.generation < r.record.generation; });
  StateJournal journal{dir, 0, std::nullopt};
  if (!records.empty()) {
    journal.generation = records.back().record.generation;
    journal.state = std::move(records.back().record.state);
    journal.newest_slot = records.back().letter;
  }
  return journal;
}

base::Result<void> persist_state(StateJournal& journal, const LauncherState& state) {
  if (state.schemaVersion != 1) return fail("schema do estado do launcher desconhecido");
  const uint64_t g = journal.generation;
  if (g == std::numeric_limits<uint64_t>::max()) return fail("geracao do estado excedeu o limite");
  std::string state_bytes;
  state_bytes.reserve(128);
  if (auto written = write_launcher_state(state_bytes, state); !written)
    return fail(with(std::move(written.error()), "nao foi possivel serializar estado"));
  JournalRecord record{1, g + 1, state, state_checksum(state_bytes)};
  auto text = json::to_json(record);
  if (!text) return fail(with(std::move(text.error()), "nao foi possivel serializar journal"));
  const std::string& bytes = *text;
  if (bytes.size() > kJournalSlotMaxBytes) return fail("estado do launcher excede o limite");

  // No temporary file: the other slot is the crash protection, so never write
  // over the slot holding the newest record, whatever its parity (equal
  // generations, or a record in the other slot). A fresh handle follows
  // parity: generation 1 goes to "b".
  const char target = journal.newest_slot == 'b' ? 'a' : journal.newest_slot == 'a' ? 'b' : g % 2 == 0 ? 'b' : 'a';
  const std::filesystem::path slot = journal_slot_path(journal.dir, target);
  // The slot is a new file each time: whatever stands at its name (a second name of a file
  // elsewhere, a link, a folder) goes first and is never written through.
  if (auto cleared = base::clear_path(slot); !cleared)
    return fail(with(std::move(cleared.error()), "nao foi possivel abrir journal"));
  auto file =
      platform::File::open(slot, {.access = platform::FileAccess::write, .creation = platform::Creation::create_new});
  if (!file) return fail(with(std::move(file.error()), "nao foi possivel abrir journal"));
  if (auto written = file->write_all(bytes); !written)
    return fail(with(std::move(written.error()), "nao foi possivel persistir journal"));
  if (auto flushed = file->flush(); !flushed)
    return fail(with(std::move(flushed.error()), "nao foi possivel persistir journal"));
  journal.generation = g + 1;
  journal.newest_slot = target;
  return {};
}

}  // namespace norva::launcher
