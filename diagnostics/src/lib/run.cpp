/*
 * Holds the one diagnostics run of the process and builds the events recorded under it. Starting
 * checks the installation id, fills a state object and publishes it with a single atomic exchange;
 * whichever call wins also handles the native marker and starts the upload thread. Recording
 * happens on the caller's thread: it loads the published state, builds an event from it and passes
 * that to the spool. The state and the upload worker share one upload state and hold opposite ends
 * of a channel.
 */
#include "diagnostics/src/lib/run.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/files/file_io.h"
#include "diagnostics/src/lib/event.h"
#include "diagnostics/src/lib/spool.h"
#include "diagnostics/src/lib/upload_worker.h"
#include "diagnostics/src/startup.h"
#include "platform/fs.h"

namespace norva::diagnostics {
namespace {

constexpr std::string_view kInstallationIdPrefix = "install_";
constexpr std::size_t kMaxInstallationIdLength = 128;
constexpr std::size_t kPrefixedIdDigits = 32;
constexpr std::string_view kNativeMarkerName = "active-native.json";

// Never freed: the detached upload thread and late recorders may use the run
// until the very end of the process.
std::atomic<const DiagnosticsState*> g_state{nullptr};

// The bare prefix "install_" is accepted, being exactly 8 bytes long.
bool is_installation_id(std::string_view id) {
  return id.size() >= kInstallationIdPrefix.size() && id.size() <= kMaxInstallationIdLength &&
         id.starts_with(kInstallationIdPrefix);
}

// The run and installation come from the state, but source and build are the caller's, since a
// launcher may record events about a client build.
Event new_event(const DiagnosticsState& state, std::string_view source, std::string_view kind, json::Value data,
                std::string_view buildId) {
  Event event;
  event.eventId = new_prefixed_id("evt");
  event.runId = state.runId;
  event.installationId = state.installationId;
  event.buildId = std::string(buildId);
  event.game = Game::tovrel;
  event.source = std::string(source);
  event.kind = std::string(kind);
  event.occurredAtMs = now_unix_ms();
  // The kind decides whether startup context is attached, and the snapshot is taken now, so later
  // startup progress does not show in this event.
  event.data = attach_startup_context(kind, to_event_data(std::move(data)), startup_context_snapshot());
  return event;
}

// The marker holds the event that reports a native session as interrupted:
// the previous start's marker is spooled, and a fresh one takes its place.
void replay_native_marker(const DiagnosticsState& state) {
  std::filesystem::path marker = state.directory / kNativeMarkerName;
  if (auto bytes = base::read_file_capped(marker, kMaxEventBytes)) {
    // A marker that is too big or does not parse is skipped, but is still removed and replaced
    // below.
    if (auto previous = read_event(*bytes)) {
      // The earlier run's account is dropped before the event is spooled; its id, time and other
      // fields stay as they were.
      previous->expectedAccountId.reset();
      (void)spool_launcher_event(state.directory, *previous, true);
    }
  }
  (void)platform::remove_file(marker);

  json::Object data;
  data.set("outcome", "previous-run-interrupted");
  // Written at the start, ahead of any interruption: its id, time and startup context are those of
  // this start, and the next native start will find it.
  Event fresh = new_event(state, state.source, "runtime-error", std::move(data), state.buildId);
  // The client may have left a link or a file at the folder's name: the folder is ours, made anew.
  (void)base::make_own_folder_with_parents(state.directory);
  // A new file, never one that something left at the name leads to.
  (void)base::write_fresh_file(marker, write_event_json(fresh));
}

}  // namespace

bool is_prefixed_id(std::string_view text, std::string_view prefix) {
  // The size test comes first, so reading the separator is in range. For "run" the text must be 3
  // + 1 + 32 = 36 characters long.
  if (text.size() != prefix.size() + 1 + kPrefixedIdDigits || !text.starts_with(prefix) || text[prefix.size()] != '_') {
    return false;
  }
  return std::ranges::all_of(text.substr(prefix.size() + 1),
                             [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_diagnostics_build_id(std::string_view id) {
  return !id.empty() && id.size() <= 128 && std::ranges::all_of(id, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
           c == '_';
  });
}

json::Value json_string_value(std::string_view text) { return json::Value(text); }

// The acquire load pairs with the exchange that publishes the state, so a thread that sees the
// pointer also sees its fields filled in.
const DiagnosticsState* diagnostics_state() { return g_state.load(std::memory_order_acquire); }

void start_diagnostics(std::string installationId, std::string buildId, std::string source,
                       std::filesystem::path directory, std::optional<std::string> runId) {
  if (!is_installation_id(installationId)) return;
  // Checked before the state is built, because the id cannot change once it is installed.
  if (!runId || !is_prefixed_id(*runId, "run")) runId = new_prefixed_id("run");
  auto [sender, receiver] = make_upload_channel();
  auto upload_state = std::make_shared<UploadState>();
  auto state = std::make_unique<DiagnosticsState>(
      DiagnosticsState{std::move(sender), std::move(directory), std::move(*runId), std::move(installationId),
                       std::move(buildId), std::move(source), upload_state});
  const DiagnosticsState* expected = nullptr;
  // A later call loses here and drops its channel and state unused.
  if (!g_state.compare_exchange_strong(expected, state.get(), std::memory_order_acq_rel)) return;
  // Ownership leaves the unique_ptr only after the exchange succeeded; a losing call still owns
  // its state and frees it on return.
  const DiagnosticsState& installed = *state.release();
  // Done before the upload thread starts, so the marker has been replayed and replaced by the time
  // that thread runs.
  if (installed.source == "native") replay_native_marker(installed);
  (void)start_upload_thread(UploadWorkerContext{std::move(receiver), installed.runId, installed.installationId,
                                                installed.buildId, installed.source, installed.directory,
                                                std::move(upload_state)});
}

void record_launcher_event(std::string_view kind, json::Value data, std::string_view buildId) {
  const DiagnosticsState* state = diagnostics_state();
  if (state == nullptr || !state->uploadState->started.load()) return;
  Event event = new_event(*state, "launcher", kind, std::move(data), buildId);
  (void)spool_launcher_event(state->directory, event, true);
}

void request_flush() {
  const DiagnosticsState* state = diagnostics_state();
  if (state == nullptr || !state->uploadState->started.load()) return;
  (void)state->uploadSender.try_send(UploadMessage::flush);
}

#ifdef NORVA_TESTING
namespace test_hooks {
// Deletes the state, so pointers and references obtained from diagnostics_state() dangle
// afterwards.
void reset_diagnostics() { delete g_state.exchange(nullptr, std::memory_order_acq_rel); }
}  // namespace test_hooks
#endif

}  // namespace norva::diagnostics
