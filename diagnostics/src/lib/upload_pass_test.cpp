/*
 * Runs whole upload passes over a temporary folder and checks which files remain, how the pass
 * ended and whether it reached the sending step. Each test writes spool files through place() or
 * by hand, then calls pass(), which uses the fixture's own state and memory. The state holds no
 * account binding, so events bound to an account are held back.
 */
#include "diagnostics/src/lib/upload_pass.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/crypto/token.h"
#include "base/time/clock.h"
#include "diagnostics/src/lib/spool.h"
#include "diagnostics/src/test_support.h"

namespace norva::diagnostics {
namespace {

constexpr uint64_t kNow = 1'700'000'000'000;

Event make_event(uint64_t occurred_at_ms) { return test::make_event("runtime-error", occurred_at_ms); }

// These tests need no endpoint: a pass without a client stops before sending,
// and one whose endpoint refuses connections gets no decision.
class UploadPassTest : public test::TempDirTest {
 protected:
  // Names the file after the event's own id, because the scan compares the two; tests that need a
  // mismatch write the file themselves.
  std::string place(const Event& event) {
    std::string name = event.eventId + ".json";
    write(name, write_event_json(event));
    return name;
  }
  PassEnd pass(const DiagnosticsClient* client) { return run_upload_pass(dir_, state_, client, memory_); }

  base::ScopedTestClock clock_{kNow};
  UploadState state_;
  UploadMemory memory_;
};

TEST_F(UploadPassTest, ScanDeletesWhatCanNeverBeSentAndLeavesForeignNamesAlone) {
  std::set<std::string> kept;
  std::set<std::string> deleted;
  kept.insert(place(make_event(kNow)));
  // Both time limits are inclusive: an event exactly at the limit stays, and one a single
  // millisecond past it goes.
  kept.insert(place(make_event(kNow + kMaxEventLeadMs)));
  deleted.insert(place(make_event(kNow + kMaxEventLeadMs + 1)));
  kept.insert(place(make_event(kNow - kMaxEventAgeMs)));
  deleted.insert(place(make_event(kNow - kMaxEventAgeMs - 1)));

  Event bound = make_event(kNow);
  bound.expectedAccountId = "acct-1";
  kept.insert(place(bound));

  // A valid event stored under another event's id: the name and the content disagree, so the scan
  // deletes it.
  Event renamed = make_event(kNow);
  std::string other_name = base::new_prefixed_id("evt") + ".json";
  write(other_name, write_event_json(renamed));
  deleted.insert(other_name);

  // Enough for the spool's own metadata view, but not an event.
  Event numeric_run = make_event(kNow);
  std::string text = write_event_json(numeric_run);
  // The added 2 covers the two quotes, so the quoted run id becomes the bare number 5 and the text
  // is still valid JSON.
  text.replace(text.find('"' + numeric_run.runId + '"'), numeric_run.runId.size() + 2, "5");
  std::string numeric_name = numeric_run.eventId + ".json";
  write(numeric_name, text);
  deleted.insert(numeric_name);

  Event big = make_event(kNow);
  big.data.if_object()->set("pad", "");
  // Measured with an empty pad, so the key and its quotes are already counted. Each 'p' then adds
  // one byte, which brings the file to exactly kMaxEventBytes + 1.
  std::size_t base_size = write_event_json(big).size();
  big.data.if_object()->set("pad", std::string(kMaxEventBytes + 1 - base_size, 'p'));
  deleted.insert(place(big));

  std::string upper = "evt_" + std::string(32, 'A') + ".json";
  std::string upper_ext = base::new_prefixed_id("evt") + ".JSON";
  // Upper-case letters in the id or the extension make a name foreign, so these files stay
  // although their content is no event.
  for (const std::string& foreign : {upper, upper_ext, std::string("panic.json"), std::string("active-native.json")}) {
    write(foreign, "not an event");
    kept.insert(foreign);
  }

  EXPECT_EQ(pass(nullptr), PassEnd::completed);
  EXPECT_EQ(names(), kept);
  EXPECT_FALSE(memory_.upload_step_reached);
}

// The client's own files, however many and wherever the listing puts them (Windows lists in name
// order), hide no spool file from the pass.
TEST_F(UploadPassTest, ForeignFilesHideNoExpiredEvent) {
  for (int k = 0; k < 1100; ++k) write("client-" + std::to_string(k) + ".dat", "theirs");
  for (int k = 0; k < 300; ++k) place(make_event(kNow - kMaxEventAgeMs - 1));
  std::string fresh = place(make_event(kNow));

  EXPECT_EQ(pass(nullptr), PassEnd::completed);
  std::set<std::string> left = names();
  // The 1100 client files plus the one fresh event; all 300 expired ones are gone.
  EXPECT_EQ(left.size(), 1101u);
  EXPECT_TRUE(left.contains(fresh));
}

TEST_F(UploadPassTest, AnUnreachableEndpointFailsThePassAndKeepsTheFile) {
  auto client = build_diagnostics_client("https://127.0.0.1:1");
  ASSERT_TRUE(client) << client.error().to_string();
  std::string name = place(make_event(kNow));
  // The refused connection gives a deferred outcome, which ends the pass as failed before the file
  // is removed. The step flag is set ahead of the send, so it is true even so.
  EXPECT_EQ(pass(&*client), PassEnd::failed);
  EXPECT_TRUE(exists(name));
  EXPECT_TRUE(memory_.upload_step_reached);
}

TEST_F(UploadPassTest, AccountBoundEventsWaitWithoutReachingTheUploadStep) {
  auto client = build_diagnostics_client("https://127.0.0.1:1");
  ASSERT_TRUE(client);
  Event bound = make_event(kNow);
  bound.expectedAccountId = "acct-1";
  std::string name = place(bound);
  // The event is skipped before the client is used, so the pass completes where an attempted send
  // would have failed it.
  EXPECT_EQ(pass(&*client), PassEnd::completed);
  EXPECT_TRUE(exists(name));
  EXPECT_FALSE(memory_.upload_step_reached);
  EXPECT_EQ(upload_event(*client, bound, std::nullopt), UploadOutcome::deferred);
}

}  // namespace
}  // namespace norva::diagnostics
