// The diagnostics upload against the local release world's diagnostics
// endpoint: the exchange, the pass and the thread.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto/token.h"
#include "base/http/http_headers.h"
#include "base/time/clock.h"
#include "diagnostics/src/lib/compaction.h"
#include "diagnostics/src/lib/diagnostics_client.h"
#include "diagnostics/src/lib/spool.h"
#include "diagnostics/src/lib/upload_pass.h"
#include "diagnostics/src/lib/upload_worker.h"
#include "diagnostics/src/test_support.h"
#include "norva/build_config.h"
#include "platform/test_support.h"
#include "testing/network/scripted_resolver.h"
#include "testing/release_world/world_client.h"

namespace norva::diagnostics {
namespace {

using Json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// Host the fixture's client is built for and the default for script() and posted(). The thread
// tests pass config::kApiHost instead, because there the origin set in start() decides the host.
constexpr const char* kApi = "api.norva.test";
constexpr const char* kPath = "/v1/diagnostics";

// The data text is parsed and dereferenced unchecked, so it must be valid JSON. The time comes
// from the caller because the passes order events by it and drop those past the maximum age.
Event make_event(uint64_t occurred_at_ms, std::string source = "launcher", std::string kind = "session",
                 const char* data = R"({"outcome":"x"})") {
  Event event = test::make_event(std::move(kind), occurred_at_ms, std::move(source));
  event.data = *json::parse_generic(data);
  return event;
}

// Without a status the world answers 200. The id has to be the one of the event that was sent,
// since an answer with another id counts as no decision.
Json accept(const Event& event) { return {{"json", {{"ok", true}, {"eventId", event.eventId}}}}; }

// The body has the form of the endpoint's own refusals. The status and the code are free to
// disagree, which the outcome table uses.
Json refuse(int status, const char* code) {
  return {{"status", status}, {"json", {{"ok", false}, {"error", {{"code", code}}}}}};
}

// Gives each test an empty diagnostics folder, a connection to the world and a client. The upload
// state and memory live in the fixture, so consecutive passes in one test build on each other.
class DiagnosticsUploadWorldTest : public test::TempDirTest {
 protected:
  // The base comes first because it prepares the temporary folder. World and client are optionals,
  // since they can only be filled here, after a step that may fail.
  void SetUp() override {
    TempDirTest::SetUp();
    auto world = release_world::ReleaseWorld::connect();
    ASSERT_TRUE(world) << world.error().to_string();
    world_.emplace(std::move(*world));
    auto client = build_diagnostics_client(std::string("https://") + kApi);
    ASSERT_TRUE(client) << client.error().to_string();
    client_.emplace(std::move(*client));
  }

  // Replaces the answers still waiting for the path instead of adding to them. They are handed out
  // in order, one for each POST.
  void script(Json::array_t responses, const std::string& host = kApi) {
    auto r = world_->script(host, kPath, Json(std::move(responses)), "POST");
    ASSERT_TRUE(r) << r.error().to_string();
  }

  // Returns the requests since the last reset of the world, not just those since the previous
  // call. A failed query is recorded as a test failure and yields an empty array, so that callers
  // can still index and count.
  Json posted(const std::string& host = kApi) {
    auto r = world_->requests_for(host, kPath);
    EXPECT_TRUE(r);
    return r ? *r : Json::array();
  }

  // Keeps the order of arrival, which the pass tests compare with the order of the events' times.
  std::vector<std::string> posted_bodies() {
    std::vector<std::string> bodies;
    for (const auto& r : posted()) bodies.push_back(r.value("body", ""));
    return bodies;
  }

  // In the diagnostics folder, where the client's events land, or in the launcher's own folder.
  std::string place(const Event& event, bool launchers = false) {
    // The file has to carry the event's own id: a file whose name and content disagree is not
    // sent.
    std::string name = event.eventId + ".json";
    if (launchers) {
      // The launcher's folder does not exist at first, so the first event placed there creates it.
      // The returned name stays relative to the diagnostics folder, and exists() and at() take it
      // as it is.
      EXPECT_TRUE(platform::create_directories(launcher_spool_directory(dir_)));
      name = std::string(kLauncherSpoolFolderName) + "/" + name;
    }
    write(name, write_event_json(event));
    return name;
  }

  // Hands over the same memory_ on each call, so what one pass learns about compacted copies
  // reaches the next.
  PassEnd pass() { return run_upload_pass(dir_, state_, &*client_, memory_); }

  std::optional<release_world::ReleaseWorld> world_;
  std::optional<DiagnosticsClient> client_;
  UploadState state_;
  UploadMemory memory_;
  // Read once per test, so the ages built from it keep their exact distances however long the test
  // runs.
  uint64_t now_ = base::now_unix_ms();
};

// Recorded headers are pairs of name and value. Names are compared without regard to case, and the
// first match wins.
std::optional<std::string> header(const Json& request, std::string_view name) {
  for (const auto& h : request["headers"]) {
    if (http::header_name_equals(h[0].get<std::string>(), name)) return h[1].get<std::string>();
  }
  return std::nullopt;
}

// Three uploads but two answers: the middle one, bound to acct-1 and offered the token of acct-2,
// has to stop before the network.
TEST_F(DiagnosticsUploadWorldTest, PostsTheEventsCompactJsonAndABearerOnlyForABoundEvent) {
  Event plain = make_event(now_);
  Event bound = make_event(now_);
  bound.expectedAccountId = "acct-1";
  script({accept(plain), accept(bound)});
  EXPECT_EQ(upload_event(*client_, plain, AccountBinding{"acct-1", "tok-1"}), UploadOutcome::accepted);
  // If this call sent anything it would use up the answer meant for the next one, and three
  // requests would be recorded.
  EXPECT_EQ(upload_event(*client_, bound, AccountBinding{"acct-2", "tok-2"}), UploadOutcome::deferred);
  EXPECT_EQ(upload_event(*client_, bound, AccountBinding{"acct-1", "tok-1"}), UploadOutcome::accepted);

  Json seen = posted();
  ASSERT_EQ(seen.size(), 2u) << "the mismatched binding sends nothing";
  EXPECT_EQ(seen[0]["method"], "POST");
  // Compared as text, not as parsed JSON, so a change in key order or spacing on the way to the
  // wire also fails.
  EXPECT_EQ(seen[0]["body"], write_event_json(plain));
  EXPECT_EQ(header(seen[0], "content-type"), "application/json");
  // A binding was offered, but the event names no expected account, so the token must not leave
  // the machine.
  EXPECT_EQ(header(seen[0], "authorization"), std::nullopt);
  EXPECT_EQ(seen[1]["body"], write_event_json(bound));
  EXPECT_EQ(header(seen[1], "authorization"), "Bearer tok-1");
}

TEST_F(DiagnosticsUploadWorldTest, EveryAnswerMapsToItsOutcome) {
  Event event = make_event(now_);
  const std::string id = event.eventId;
  // Builds a valid accepting answer of exactly size bytes. The text around the id and the padding
  // takes 33 bytes, two of them the closing quote and brace, so an answer of 4096 bytes gets 4063
  // minus the id's length of padding. The size must be at least 33 plus that length, or the
  // unsigned subtraction wraps.
  auto sized = [&](std::size_t size) {
    std::string head = R"({"ok":true,"eventId":")" + id + R"(","pad":")";
    return Json{{"body", head + std::string(size - head.size() - 2, 'p') + "\"}"}};
  };
  struct Case {
    const char* name;
    Json answer;
    UploadOutcome outcome;
  };
  // A refusal counts only when status, code, "ok": false and a JSON content type all fit together;
  // anything else is deferred, which keeps the event for later. The same code shows the pairing:
  // diagnostic_invalid is invalid with 400, rejected with 422 and deferred with 409. An accepting
  // answer needs no content type, but a body of at most 4096 bytes and the right id.
  const std::vector<Case> cases = {
      {"200 ok with the same id", accept(event), UploadOutcome::accepted},
      {"200 needs no json content type", {{"body", R"({"ok":true,"eventId":")" + id + "\"}"}}, UploadOutcome::accepted},
      {"200 body of 4096 bytes", sized(4096), UploadOutcome::accepted},
      {"200 body of 4097 bytes", sized(4097), UploadOutcome::deferred},
      {"200 with another id", {{"json", {{"ok", true}, {"eventId", "evt_other"}}}}, UploadOutcome::deferred},
      {"200 ok not a boolean", {{"json", {{"ok", "true"}, {"eventId", id}}}}, UploadOutcome::deferred},
      {"200 not json", {{"body", "ok"}}, UploadOutcome::deferred},
      {"200 challenged at the edge",
       {{"json", {{"ok", true}, {"eventId", id}}}, {"headers", {{"cf-mitigated", "challenge"}}}},
       UploadOutcome::deferred},
      {"400 invalid", refuse(400, "diagnostic_invalid"), UploadOutcome::invalid},
      {"400 schema", refuse(400, "diagnostic_schema_unsupported"), UploadOutcome::rejected},
      {"422 schema", refuse(422, "diagnostic_schema_unsupported"), UploadOutcome::rejected},
      {"422 invalid", refuse(422, "diagnostic_invalid"), UploadOutcome::rejected},
      {"403 account", refuse(403, "diagnostic_account_mismatch"), UploadOutcome::rejected},
      {"403 installation", refuse(403, "diagnostic_installation_mismatch"), UploadOutcome::rejected},
      {"409 conflict", refuse(409, "diagnostic_event_conflict"), UploadOutcome::rejected},
      {"413 too large", refuse(413, "request_too_large"), UploadOutcome::rejected},
      {"409 code of another status", refuse(409, "diagnostic_invalid"), UploadOutcome::deferred},
      {"413 unknown code", refuse(413, "diagnostic_other"), UploadOutcome::deferred},
      {"400 challenged at the edge",
       {{"status", 400},
        {"json", {{"ok", false}, {"error", {{"code", "diagnostic_invalid"}}}}},
        {"headers", {{"cf-mitigated", "x"}}}},
       UploadOutcome::deferred},
      {"400 with ok true",
       {{"status", 400}, {"json", {{"ok", true}, {"error", {{"code", "diagnostic_invalid"}}}}}},
       UploadOutcome::deferred},
      {"400 code not a text",
       {{"status", 400}, {"json", {{"ok", false}, {"error", {{"code", 1}}}}}},
       UploadOutcome::deferred},
      {"409 mixed-case Json type with a charset",
       {{"status", 409},
        {"headers", {{"Content-Type", " Application/JSON ; charset=utf-8"}}},
        {"body", R"({"ok":false,"error":{"code":"diagnostic_event_conflict"}})"}},
       UploadOutcome::rejected},
      {"409 as text/plain",
       {{"status", 409}, {"body", R"({"ok":false,"error":{"code":"diagnostic_event_conflict"}})"}},
       UploadOutcome::deferred},
      {"409 as application/json-seq",
       {{"status", 409},
        {"headers", {{"Content-Type", "application/json-seq"}}},
        {"body", R"({"ok":false,"error":{"code":"diagnostic_event_conflict"}})"}},
       UploadOutcome::deferred},
      {"401", refuse(401, "diagnostic_invalid"), UploadOutcome::deferred},
      {"500", refuse(500, "diagnostic_invalid"), UploadOutcome::deferred},
      {"503", refuse(503, "diagnostic_invalid"), UploadOutcome::deferred},
      {"redirect not followed", {{"redirect", std::string("https://") + kApi + "/elsewhere"}}, UploadOutcome::deferred},
  };
  script({accept(event)});
  // The redirect's target has an answer ready, so a client that followed it would reach a working
  // address and leave a request behind.
  ASSERT_TRUE(world_->script(kApi, "/elsewhere", Json::array({accept(event)})));
  for (const Case& c : cases) {
    // Scripted anew for each case, so an answer that one case left unused cannot reach the next.
    script({c.answer});
    EXPECT_EQ(upload_event(*client_, event, std::nullopt), c.outcome) << c.name;
  }
  // The outcome alone would not show a redirect that was followed and then failed; the empty
  // request list does.
  EXPECT_TRUE(world_->requests_for(kApi, "/elsewhere")->empty());
}

// Covers two kinds of waiting: an endpoint that takes the request and answers late, and a host
// that stays silent.
TEST_F(DiagnosticsUploadWorldTest, ASlowOrSilentEndpointIsCutOffAfterThreeSeconds) {
  Event event = make_event(now_);
  Json slow = accept(event);
  // In seconds, and well beyond the bound below, so a client that waited for the answer would fail
  // on time as well as on outcome.
  slow["delay"] = 10;
  script({slow});
  for (const char* host : {kApi, "silent.norva.test"}) {
    auto client = build_diagnostics_client(std::string("https://") + host);
    ASSERT_TRUE(client);
    auto started = Clock::now();
    EXPECT_EQ(upload_event(*client, event, std::nullopt), UploadOutcome::deferred) << host;
    // Three seconds for the request and 1.5 s of slack for a busy machine.
    EXPECT_LT(Clock::now() - started, milliseconds(4500)) << host;
  }
}

TEST_F(DiagnosticsUploadWorldTest, ASilentResolverEndsTheRequestWithinItsTimeOut) {
  std::map<std::string, std::vector<std::string>> map;
  // The API host is left out of the fixed addresses, so its name has to go through the scripted
  // resolver, which never answers. The other hosts keep their addresses.
  for (const auto& [name, address] : world_->hosts()) {
    if (name != kApi) map[name] = {address};
  }
  http::testing::set_resolve_map(std::move(map));
  testing_support::script_resolver(kApi, {.silent = true});
  auto started = Clock::now();
  EXPECT_EQ(upload_event(*client_, make_event(now_), std::nullopt), UploadOutcome::deferred);
  // Tighter than the bound for a slow endpoint: the lookup has to share the request's three
  // seconds, not add a limit of its own.
  EXPECT_LT(Clock::now() - started, milliseconds(3500));
  testing_support::clear_resolver_scripts();
  // Without an address there was no connection, so the world must have seen nothing.
  EXPECT_TRUE(posted().empty());
}

// Oldest first whichever folder holds them: the launcher's own or the client's.
TEST_F(DiagnosticsUploadWorldTest, APassSendsTheEightOldestAndTheNextPassTheRest) {
  std::vector<Event> events;
  // Since 7 and 10 share no factor, i * 7 % 10 gives ten different values in mixed order: 0, 7, 4,
  // 1 and so on. The first events are therefore 10, 3, 6 and 9 seconds old, and the order of
  // creation cannot pass for the order of age.
  for (int i = 0; i < 10; ++i) events.push_back(make_event(now_ - 1000 * (10 - ((i * 7) % 10))));
  // Odd indexes go to the launcher's folder. By age the indexes run 0, 3, 6, 9, 2, 5, 8, 1, 4, 7,
  // so the folders alternate and a pass that emptied one before the other would send in the wrong
  // order.
  for (std::size_t i = 0; i < events.size(); ++i) place(events[i], i % 2 == 1);
  std::vector<Event> oldest_first = events;
  std::ranges::sort(oldest_first, {}, &Event::occurredAtMs);
  Json::array_t answers;
  for (const Event& e : oldest_first) answers.push_back(accept(e));
  script(answers);

  EXPECT_EQ(pass(), PassEnd::completed);
  std::vector<std::string> expected;
  for (const Event& e : oldest_first) expected.push_back(write_event_json(e));
  EXPECT_EQ(posted_bodies(), std::vector<std::string>(expected.begin(), expected.begin() + 8));
  // The launcher's folder is itself an entry of the diagnostics folder, hence the minus one. It
  // stays after its last event is gone, so the count can reach zero.
  auto left = [&] { return names().size() - 1 + names_in(launcher_spool_directory(dir_)).size(); };
  EXPECT_EQ(left(), 2u);

  EXPECT_EQ(pass(), PassEnd::completed);
  // The list still holds the first pass's eight bodies, so equality also proves that none was sent
  // twice.
  EXPECT_EQ(posted_bodies(), expected);
  EXPECT_EQ(left(), 0u);
}

// A server error and an answer from the edge in the endpoint's place both leave the second event
// undecided. The pass then stops instead of trying the third.
TEST_F(DiagnosticsUploadWorldTest, NoDecisionFailsThePassAndKeepsTheFilesFromThereOn) {
  for (const char* last : {"status-503", "cf-mitigated"}) {
    ASSERT_TRUE(world_->reset());
    Event first = make_event(now_ - 3000);
    Event second = make_event(now_ - 2000);
    Event third = make_event(now_ - 1000);
    place(first);
    std::string second_name = place(second);
    std::string third_name = place(third);
    // This answer would be accepted without its header: status, ok and id are all right.
    Json undecided = std::string(last) == "cf-mitigated" ? Json{{"json", {{"ok", true}, {"eventId", second.eventId}}},
                                                                {"headers", {{"cf-mitigated", "1"}}}}
                                                         : refuse(503, "diagnostic_invalid");
    script({accept(first), undecided});
    EXPECT_EQ(pass(), PassEnd::failed) << last;
    // The first event was accepted before the failure, so its file is gone; the failed pass does
    // not bring it back.
    EXPECT_EQ(names(), (std::set<std::string>{second_name, third_name})) << last;
    EXPECT_EQ(posted().size(), 2u) << last;
    (void)platform::remove_file(at(second_name));
    (void)platform::remove_file(at(third_name));
  }
}

// The event's data offers nothing to compact, so there is no smaller copy to try and the refusal
// is final.
TEST_F(DiagnosticsUploadWorldTest, InvalidWithoutACompactedCopyIsDeletedAfterOneRequest) {
  std::string name = place(make_event(now_));
  script({refuse(400, "diagnostic_invalid")});
  EXPECT_EQ(pass(), PassEnd::completed);
  EXPECT_FALSE(exists(name));
  EXPECT_EQ(posted().size(), 1u);
  // The mark needs a compacted copy that was accepted, not merely a refusal.
  EXPECT_FALSE(memory_.compact_first);
}

// The first refusal costs one extra request; after it the third event goes out compacted at once.
// The exit event in between is protected and still goes in full.
TEST_F(DiagnosticsUploadWorldTest, ACompactedCopyAcceptedAfterARefusalGoesFirstFromThenOnExceptForProtectedEvents) {
  const char* detailed = R"({"responsiveness":{"incidentContext":{"a":1},"worst":"w"}})";
  Event slow1 = make_event(now_ - 3000, "native", "performance", detailed);
  Event exit = make_event(now_ - 2000, "launcher", "runtime-error",
                          R"({"failure":{"stage":"runtime-supervision"},"outcome":"process-exit"})");
  Event slow2 = make_event(now_ - 1000, "native", "performance", detailed);
  for (const Event& e : {slow1, exit, slow2}) place(e);
  // Answers in the order of the requests: the full first event, its compacted copy, the exit
  // event, the compacted third event. A compacted copy keeps the event's id, so accept() fits it
  // too.
  script({refuse(400, "diagnostic_invalid"), accept(slow1), accept(exit), accept(slow2)});

  EXPECT_EQ(pass(), PassEnd::completed);
  EXPECT_TRUE(memory_.compact_first);
  // Four bodies for three events: the full form of the last one is missing because memory_ was
  // already set within this same pass.
  EXPECT_EQ(posted_bodies(),
            (std::vector<std::string>{write_event_json(slow1), write_event_json(*compact_event(slow1)),
                                      write_event_json(exit), write_event_json(*compact_event(slow2))}));
  EXPECT_TRUE(names().empty());
}

// The client may write in the diagnostics folder and leave a link under the name of the launcher's
// own folder: the pass finds no events there and never follows it, neither to another folder
// (whose files named like events it would delete or send) nor back to the diagnostics folder
// (whose events it would send twice).
TEST_F(DiagnosticsUploadWorldTest, ALinkAtTheLaunchersFolderHoldsNoEvents) {
  const std::filesystem::path own = launcher_spool_directory(dir_);
  ASSERT_TRUE(platform::create_directory(at("elsewhere")));
  // One millisecond past the maximum age, so a pass that followed the link would delete it.
  Event expired = make_event(now_ - kMaxEventAgeMs - 1);
  Event misnamed = make_event(now_);
  Event theirs = make_event(now_ - 500);
  write("elsewhere/" + expired.eventId + ".json", write_event_json(expired));
  // The content is a valid event but the file bears a new id, so this one tests the check of
  // names.
  write("elsewhere/" + base::new_prefixed_id("evt") + ".json", write_event_json(misnamed));
  write("elsewhere/" + theirs.eventId + ".json", write_event_json(theirs));
  // Taken before any link exists; equality later shows that the pass neither removed nor added a
  // file behind the link.
  const std::set<std::string> elsewhere = names_in(at("elsewhere"));

  int made = 0;
  for (const std::filesystem::path& target : {at("elsewhere"), dir_}) {
    SCOPED_TRACE(target == dir_ ? "a link to the diagnostics folder" : "a link to another folder");
    ASSERT_TRUE(world_->reset());
    (void)platform::remove_tree(own);
    // Links may be unavailable on a system or for a user. Such a target is passed over, and the
    // test is skipped when neither link could be made.
    if (!platform::test::make_folder_link(target, own)) continue;
    ++made;
    Event first = make_event(now_ - 2000);
    Event second = make_event(now_ - 1000);
    place(first);
    place(second);
    // Answers for two rounds, so an event sent again through the link is accepted and shows up as
    // an extra body.
    script({accept(first), accept(second), accept(first), accept(second)});
    EXPECT_EQ(pass(), PassEnd::completed);
    EXPECT_EQ(posted_bodies(), (std::vector<std::string>{write_event_json(first), write_event_json(second)}));
    EXPECT_EQ(names_in(at("elsewhere")), elsewhere);
  }
  if (made == 0) GTEST_SKIP() << "no folder links here";
}

// The real thread, posting to the API host this build was configured with.
class UploadThreadWorldTest : public DiagnosticsUploadWorldTest {
 protected:
  void start() {
    // Set before the thread exists, so that the worker finds the world's address from its first
    // step.
    test_hooks::set_diagnostics_origin(std::string("https://") + config::kApiHost);
    // The fixture holds the one sender and the worker owns the receiver. Dropping the sender is
    // how the thread is told to end.
    auto [sender, receiver] = make_upload_channel();
    sender_.emplace(std::move(sender));
    UploadWorkerContext context{std::move(receiver),
                                base::new_prefixed_id("run"),
                                "install_test",
                                "b",
                                "launcher",
                                dir_,
                                std::make_shared<UploadState>()};
    thread_ = std::thread(upload_worker, std::move(context));
  }
  // How long the thread took to end once its last sender went.
  Clock::duration stop() {
    auto dropped = Clock::now();
    // Has to come before the join: while a sender lives the worker goes on waiting and the join
    // would not return.
    sender_.reset();
    thread_.join();
    return Clock::now() - dropped;
  }
  void TearDown() override {
    // A failed assertion can leave the test with the thread running, and destroying a joinable
    // std::thread ends the process. It is joined before the origin is cleared and the base class
    // takes its turn.
    if (thread_.joinable()) stop();
    test_hooks::set_diagnostics_origin(std::nullopt);
    DiagnosticsUploadWorldTest::TearDown();
  }
  // Asks every 20 ms and once more after the limit, so a condition met during the last sleep still
  // counts.
  template <typename Predicate>
  bool eventually(Predicate done, milliseconds limit = milliseconds(4000)) {
    for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(milliseconds(20))) {
      if (done()) return true;
    }
    return done();
  }
  void flush() { ASSERT_TRUE(sender_->try_send(UploadMessage::flush)); }

  std::optional<UploadSender> sender_;
  std::thread thread_;
};

TEST_F(UploadThreadWorldTest, AFlushHurriesTheFirstUploadOnly) {
  Event first = make_event(now_);
  std::string first_name = place(first);
  script({accept(first)}, config::kApiHost);
  start();
  flush();
  // The file disappears after the answer was accepted, so this waits for the whole exchange and
  // not just for the request.
  ASSERT_TRUE(eventually([&] { return !exists(first_name); }, milliseconds(3000)))
      << "the flush runs the first pass before its 5 s";

  Event second = make_event(now_);
  std::string second_name = place(second);
  // With an answer ready, a second pass that ran too early would delete the file and be noticed.
  script({accept(second)}, config::kApiHost);
  flush();
  // Longer than a hurried pass needs, yet short of the regular wait, so the file must still be
  // there.
  std::this_thread::sleep_for(milliseconds(2500));
  EXPECT_TRUE(exists(second_name));
  EXPECT_EQ(posted(config::kApiHost).size(), 1u);
}

TEST_F(UploadThreadWorldTest, AnExchangeInFlightHoldsTheThreadOnlyUntilItsTimeOut) {
  Event event = make_event(now_);
  std::string name = place(event);
  Json slow = accept(event);
  slow["delay"] = 30;
  script({slow}, config::kApiHost);
  start();
  flush();
  // Stopping before the request has arrived would test an idle thread, not one held by an
  // exchange.
  ASSERT_TRUE(eventually([&] { return posted(config::kApiHost).size() == 1; }));
  EXPECT_LT(stop(), milliseconds(4500)) << "3 s for the request and at most 1 s of waiting";
  // The cut-off request brought no decision, so the event must remain for a later run.
  EXPECT_TRUE(exists(name));
}

}  // namespace
}  // namespace norva::diagnostics
