#include "diagnostics/src/lib/upload_pass.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/time/clock.h"
#include "diagnostics/src/lib/compaction.h"
#include "diagnostics/src/lib/spool.h"
#include "diagnostics/src/lib/spool_scan.h"
#include "platform/fs.h"

namespace norva::diagnostics {
namespace {

bool is_plain_folder(const std::filesystem::path& path) {
  auto status = platform::symlink_status(path);
  return status && status->kind == platform::FileKind::directory;
}

struct Candidate {
  std::filesystem::path path;
  Event event;
};

// The scan deletes what can never be sent; the rest comes oldest first, ties
// in listing order, the launcher's own folder first. The diagnostics folder
// itself holds the client's events (and those of older launchers).
std::vector<Candidate> scan_candidates(const std::filesystem::path& directory, uint64_t now_ms) {
  std::vector<Candidate> candidates;
  for (const std::filesystem::path& folder : {launcher_spool_directory(directory), directory}) {
    // The client may write in the diagnostics folder and beside it: a link or anything but a folder
    // at either name holds no events of ours, and following it would send and delete files
    // elsewhere (or the diagnostics folder's own twice).
    if (!is_plain_folder(folder)) continue;
    scan_spool_files(folder, now_ms, [&](const ScannedSpoolFile& file) {
      auto event = read_event(file.bytes);
      if (!event || !spool_event_fits(file, event->eventId, event->occurredAtMs, now_ms)) return false;
      candidates.push_back({file.path, std::move(*event)});
      return true;
    });
  }
  std::ranges::stable_sort(candidates, {}, [](const Candidate& c) { return c.event.occurredAtMs; });
  return candidates;
}

const json::Value* data_member(const Event& event, std::string_view key) {
  const json::Object* data = event.data.if_object();
  return data == nullptr ? nullptr : data->find(key);
}

// Events the endpoint must see whole: a compacted copy never replaces them
// on a guess.
bool is_protected(const Event& event) {
  const json::Value* outcome = data_member(event, "outcome");
  const std::string* text = outcome == nullptr ? nullptr : outcome->if_string();
  bool process_exit =
      event.source == "launcher" && event.kind == "runtime-error" && text != nullptr && *text == "process-exit";
  const json::Value* auth = data_member(event, "authNetwork");
  return process_exit || (auth != nullptr && auth->if_object() != nullptr);
}

// What the pass noted of the shared state; a change means the run moved on
// and the pass must not act on what it read before.
struct StateWatch {
  const UploadState& state;
  uint64_t generation;
  bool run_moved() const { return !state.started.load() || state.generation.load() != generation; }
};

// The outcome of the event (or of its compacted copy), or nothing when the
// shared state changed before a send.
std::optional<UploadOutcome> send_candidate(const DiagnosticsClient& client, const Event& event,
                                            const std::optional<AccountBinding>& binding, const StateWatch& watch,
                                            uint64_t revision, UploadMemory& memory) {
  auto unchanged = [&] { return !watch.run_moved() && watch.state.bindingRevision.load() == revision; };
  if (!unchanged()) return std::nullopt;
  std::optional<Event> compacted = compact_event(event);
  bool whole_only = is_protected(event);
  if (memory.compact_first && !whole_only) return upload_event(client, compacted ? *compacted : event, binding);
  UploadOutcome outcome = upload_event(client, event, binding);
  if (outcome != UploadOutcome::invalid || !compacted) return outcome;
  if (!unchanged()) return std::nullopt;
  outcome = upload_event(client, *compacted, binding);
  if (outcome == UploadOutcome::accepted && !whole_only) memory.compact_first = true;
  return outcome;
}

}  // namespace

PassEnd run_upload_pass(const std::filesystem::path& directory, const UploadState& state,
                        const DiagnosticsClient* client, UploadMemory& memory) {
  StateWatch watch{state, state.generation.load()};
  std::size_t uploaded = 0;
  for (const Candidate& candidate : scan_candidates(directory, base::now_unix_ms())) {
    if (watch.run_moved()) return PassEnd::completed;
    uint64_t revision = state.bindingRevision.load();
    std::optional<AccountBinding> binding = state.account_binding();
    // Waits for its account; only age removes it.
    if (!binding_allows(candidate.event, binding)) continue;
    if (uploaded == kMaxUploadsPerPass || client == nullptr) return PassEnd::completed;
    memory.upload_step_reached = true;
    auto outcome = send_candidate(*client, candidate.event, binding, watch, revision, memory);
    if (!outcome || *outcome == UploadOutcome::deferred) return PassEnd::failed;
    (void)platform::remove_file(candidate.path);
    ++uploaded;
  }
  return PassEnd::completed;
}

}  // namespace norva::diagnostics
