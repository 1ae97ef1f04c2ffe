/*
 * Drives the spool writer against a temporary directory under a fixed clock and judges it by the
 * files left there and the results returned. Tests seed the directory by writing event files
 * directly, then make one or more spool_event calls, each of which scans, expires, evicts and
 * writes in that order. The expected counts therefore describe the directory after cleaning and
 * after the new file has been added. Injected faults stand in for failing writes, moves and
 * removals. The last two tests leave the disk alone and check the compaction rules on tables of
 * JSON data.
 */
#include "diagnostics/src/lib/spool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto/token.h"
#include "base/time/clock.h"
#include "diagnostics/src/lib/compaction.h"
#include "diagnostics/src/test_support.h"
#include "platform/fault_injection.h"
#include "platform/test_support.h"

namespace norva::diagnostics {
namespace {

// Milliseconds since the Unix epoch. Event times are unsigned offsets from this value, so it has
// to stay larger than the biggest offset subtracted from it, eight days or 691,200,000.
constexpr uint64_t kNow = 1'700'000'000'000;

using test::make_event;

// An event whose JSON form has exactly `size` bytes.
Event event_of_size(std::string kind, std::size_t size) {
  // The size must be at least that of the event with an empty pad, because size - base is unsigned
  // and would wrap to a huge length.
  Event event = make_event(std::move(kind), kNow);
  // Setting an empty pad first puts the key, quotes and separator into the measured base. Each 'p'
  // then adds exactly one byte, as it needs no JSON escape: a base of 200 and a size of 1000 give
  // 800 of them.
  event.data.if_object()->set("pad", "");
  std::size_t base = write_event_json(event).size();
  event.data.if_object()->set("pad", std::string(size - base, 'p'));
  return event;
}

// Must match the final name that write_spool_file builds, since the tests look files up by it.
std::string file_name(const Event& event) { return event.eventId + ".json"; }

class SpoolTest : public test::TempDirTest {
 protected:
  // Writes an event file directly, bypassing spool_event and its scan.
  void place(const Event& event) { write(file_name(event), write_event_json(event)); }
  // Uses the scan's own name rule, so foreign files and temporary names are left out of the count.
  std::size_t count_json() const {
    std::size_t n = 0;
    for (const auto& name : names()) n += is_spool_file_name(platform::path_from_utf8(name)) ? 1 : 0;
    return n;
  }
  // spool_event takes the scan's "now" from the base clock, so holding it at kNow keeps seeded
  // events inside or outside the time window whatever the real date is. File write times do not
  // follow this clock.
  base::ScopedTestClock clock_{kNow};
};

// Comparing the whole set of names also shows that the temporary file was moved to its final name
// and not copied.
TEST_F(SpoolTest, WritesTheEventsOwnBytesUnderItsId) {
  Event event = make_event("boot", kNow);
  ASSERT_TRUE(spool_event(dir_, event, false));
  EXPECT_EQ(names(), std::set<std::string>{file_name(event)});
  EXPECT_EQ(read(file_name(event)), write_event_json(event));
}

// Walks through the outcomes of the size check: fits as it is, too big and not compactable, fits
// once compacted, and too big for compaction to help.
TEST_F(SpoolTest, SizeCapAndCompaction) {
  Event exact = event_of_size("boot", kMaxEventBytes);
  ASSERT_TRUE(spool_event(dir_, exact, false));
  EXPECT_EQ(read(file_name(exact)), write_event_json(exact));

  // One byte over the cap sends a "boot" event to compact_event, which has no rule for it. The
  // event is dropped, yet the call reports success, so the missing file is the sole sign of the
  // drop.
  Event oversized_boot = event_of_size("boot", kMaxEventBytes + 1);
  EXPECT_TRUE(spool_event(dir_, oversized_boot, false));
  EXPECT_FALSE(exists(file_name(oversized_boot)));

  // The failure detail alone is as long as the cap. The outcome "process-exit" together with the
  // stage "runtime-supervision" makes the event compactable, and compaction removes the whole
  // failure object.
  Event exit = make_event("runtime-error", kNow);
  json::Object failure;
  failure.set("stage", "runtime-supervision");
  failure.set("detail", std::string(kMaxEventBytes, 'f'));
  exit.data.if_object()->set("outcome", "process-exit");
  exit.data.if_object()->set("failure", std::move(failure));
  ASSERT_TRUE(spool_event(dir_, exit, false));
  auto written = read_event(read(file_name(exit)));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->data, *json::parse("{\"outcome\":\"process-exit\"}"));
  EXPECT_EQ(written->eventId, exit.eventId);

  // Needs an id of its own, or the file written for the previous event would make the exists check
  // below fail. Its outcome text already fills the cap, so dropping the failure could not make the
  // event fit.
  Event still_too_big = exit;
  still_too_big.eventId = base::new_prefixed_id("evt");
  still_too_big.data.if_object()->set("outcome", std::string(kMaxEventBytes, 'o'));
  EXPECT_TRUE(spool_event(dir_, still_too_big, false));
  EXPECT_FALSE(exists(file_name(still_too_big)));
}

TEST_F(SpoolTest, MalformedEventIdIsDroppedWithSuccess) {
  // In turn: uppercase digits, too few digits, a wrong prefix and a trailing slash. The id is
  // checked before the scan and before any path is built from it, so such text never becomes part
  // of a file name.
  for (std::string id : {"evt_0123456789ABCDEF0123456789abcdef", "evt_0123", "run_0123456789abcdef0123456789abcdef",
                         "evt_0123456789abcdef0123456789abcdef/"}) {
    Event event = make_event("boot", kNow);
    event.eventId = id;
    EXPECT_TRUE(spool_event(dir_, event, false)) << id;
  }
  EXPECT_TRUE(names().empty());
}

TEST_F(SpoolTest, FullSpoolEvictsTheOldestPerformanceEventFirst) {
  std::vector<Event> events;
  // With the performance event this makes 256 valid files, exactly the eviction threshold. One is
  // evicted, leaving 255, and the new file brings the count back to 256.
  for (int k = 0; k < 255; ++k) events.push_back(make_event("boot", kNow - 1000 + k));
  // Made the newest of the seeded events on purpose: a choice by age alone would evict
  // events.front() instead.
  Event newest_performance = make_event("performance", kNow, "native");
  events.push_back(newest_performance);
  for (const Event& e : events) place(e);

  Event fresh = make_event("boot", kNow);
  ASSERT_TRUE(spool_event(dir_, fresh, false));
  EXPECT_EQ(count_json(), 256u);
  EXPECT_FALSE(exists(file_name(newest_performance)));
  EXPECT_TRUE(exists(file_name(fresh)));
  EXPECT_TRUE(exists(file_name(events.front())));
}

TEST_F(SpoolTest, WithoutPerformanceEventsTheOldestGoesAndTiesFollowTheListing) {
  std::vector<Event> events;
  // 254 events and the two tied ones make 256. The ties are 5000 ms old and the others at most
  // 1000 ms, so the victim has to be one of the ties.
  for (int k = 0; k < 254; ++k) events.push_back(make_event("boot", kNow - 1000 + k));
  Event tie_a = make_event("calibration", kNow - 5000);
  Event tie_b = make_event("runtime-error", kNow - 5000);
  events.push_back(tie_a);
  events.push_back(tie_b);
  for (const Event& e : events) place(e);
  // The stable sort keeps events of equal time in listing order, so the tie listed first is the
  // one evicted. The order is read from the directory because the test does not choose the ids and
  // cannot know it beforehand.
  std::string listed_first;
  auto listing = platform::list_directory(dir_);
  ASSERT_TRUE(listing);
  for (const auto& entry : *listing) {
    std::string name = platform::path_to_utf8(entry.name);
    if (name == file_name(tie_a) || name == file_name(tie_b)) {
      listed_first = name;
      break;
    }
  }

  ASSERT_TRUE(spool_event(dir_, make_event("boot", kNow), false));
  EXPECT_EQ(count_json(), 256u);
  EXPECT_FALSE(exists(listed_first));
  // The other tie must survive, which shows that a single file is evicted per write.
  EXPECT_TRUE(exists(listed_first == file_name(tie_a) ? file_name(tie_b) : file_name(tie_a)));
}

TEST_F(SpoolTest, ScanDeletesFilesOutsideTheTimeWindowOrOtherwiseInvalid) {
  struct Case {
    const char* what;
    uint64_t occurred_at_ms;
    bool kept;
  };
  // Both edges belong to the window: 300,000 ms ahead and 604,800,000 ms old are kept, and one
  // millisecond more on either side is deleted.
  const Case cases[] = {
      {"5 minutes ahead", kNow + kMaxEventLeadMs, true},
      {"just beyond 5 minutes ahead", kNow + kMaxEventLeadMs + 1, false},
      {"10 minutes ahead", kNow + 600'000, false},
      {"7 days old", kNow - kMaxEventAgeMs, true},
      {"just beyond 7 days old", kNow - kMaxEventAgeMs - 1, false},
      {"8 days old", kNow - 8 * 86'400'000ull, false},
  };
  std::vector<std::string> files;
  for (const Case& c : cases) {
    Event event = make_event("boot", c.occurred_at_ms);
    place(event);
    files.push_back(file_name(event));
  }
  // A valid event stored under another id. It parses and its time fits, but its id differs from
  // the file name's stem, so spool_event_fits refuses it.
  Event other_id = make_event("boot", kNow);
  std::string misnamed = base::new_prefixed_id("evt") + ".json";
  write(misnamed, write_event_json(other_id));
  // Refused by the size in the listing, before the file is opened.
  std::string oversized = base::new_prefixed_id("evt") + ".json";
  write(oversized, std::string(kMaxEventBytes + 1, ' '));
  // Small enough to be read, so it gets as far as the visitor, where reading its metadata fails.
  std::string garbage = base::new_prefixed_id("evt") + ".json";
  write(garbage, "{not json");
  // A folder with a valid spool name is not a plain file, so the scan does try to remove it. The
  // removal works on files, and its error is ignored.
  std::string folder = base::new_prefixed_id("evt") + ".json";
  ASSERT_TRUE(platform::create_directory(at(folder)));

  // Any write would do here, since it is the scan before it that deletes. Far fewer than 256 valid
  // files remain, so eviction cannot blur the result.
  ASSERT_TRUE(spool_event(dir_, make_event("boot", kNow), false));
  for (std::size_t k = 0; k < files.size(); ++k) EXPECT_EQ(exists(files[k]), cases[k].kept) << cases[k].what;
  EXPECT_FALSE(exists(misnamed));
  EXPECT_FALSE(exists(oversized));
  EXPECT_FALSE(exists(garbage));
  EXPECT_TRUE(exists(folder)) << "a folder is never removed";
}

TEST_F(SpoolTest, NamesOutsideTheRuleAreNeitherCountedNorTouched) {
  std::string hex = base::new_prefixed_id("evt").substr(4);
  std::string upper_hex = hex;
  for (char& c : upper_hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Digits without any letter look the same in upper case, and the name would then be a valid one.
  // Forcing an 'A' keeps it foreign.
  if (upper_hex == hex) upper_hex[0] = 'A';
  // The ".tmp" name has our own form and is examined, but its real write time is not more than
  // seven days before kNow, so it is not stale. On a file system that ignores case some of these
  // names are one file, and the shared content lets the read check hold there too.
  const std::vector<std::string> foreign = {
      "evt_" + hex + ".JSON",     "EVT_" + hex + ".json", "evt_" + upper_hex + ".json", "evt_" + hex + ".tmp",
      "evt_" + hex + ".json.bak", "panic.json",           "active-native.json",         "notes.txt"};
  for (const auto& name : foreign) write(name, "not an event");
  // One short of the threshold: if even one foreign name counted, an event would be evicted and
  // the final count would be 255.
  for (int k = 0; k < 255; ++k) place(make_event("boot", kNow - 1000 + k));

  ASSERT_TRUE(spool_event(dir_, make_event("boot", kNow), false));
  EXPECT_EQ(count_json(), 256u) << "foreign names must not count toward the eviction limit";
  for (const auto& name : foreign) EXPECT_EQ(read(name), "not an event") << name;
}

// What else the folder may hold in any number: the client's own files (named to sort before ours,
// as Windows lists in name order) or temporary names of our form. Neither may hide a spool file
// from the scan.
struct Crowd {
  const char* what;
  // Gives the name of the k-th file. The temporary names ignore k and take a new id on each call.
  std::string (*name)(int k);
};
const Crowd kCrowds[] = {
    {"foreign files", [](int k) { return "client-" + std::to_string(k) + ".dat"; }},
    {"temporary files", [](int) { return base::new_prefixed_id("evt") + ".tmp"; }},
};
// More than the 1024 names examined of each kind, so a limit shared with the crowd would run out
// before the spool files were reached.
constexpr int kCrowdSize = 1100;
constexpr uint64_t kEightDaysMs = 8 * 86'400'000ull;

TEST_F(SpoolTest, NoCrowdOfOtherFilesHidesTheSpoolFromExpiryOrEviction) {
  for (const Crowd& crowd : kCrowds) {
    SCOPED_TRACE(crowd.what);
    // Each crowd starts from an empty directory, as the counts below are exact.
    ASSERT_TRUE(platform::remove_tree(dir_));
    ASSERT_TRUE(platform::create_directories(dir_));
    for (int k = 0; k < kCrowdSize; ++k) write(crowd.name(k), "theirs");
    // The 100 expired and 255 live files make 355, below the scan limit, so a single scan sees
    // them all. It deletes the expired ones, finds 255, evicts nothing, and the write makes 256.
    for (int k = 0; k < 100; ++k) place(make_event("boot", kNow - kEightDaysMs));
    for (int k = 0; k < 255; ++k) place(make_event("boot", kNow - 100'000 + k));

    ASSERT_TRUE(spool_event(dir_, make_event("boot", kNow), false));
    EXPECT_EQ(count_json(), 256u) << "every expired file is gone";

    std::vector<Event> recorded;
    // Each of these writes finds 256 files and evicts the oldest. The 255 seeded events are all
    // older than the recorded ones, so 30 evictions cannot reach a recorded event. Times up to 29
    // ms ahead of the clock are within the accepted lead.
    for (int k = 0; k < 30; ++k) {
      recorded.push_back(make_event("boot", kNow + k));
      ASSERT_TRUE(spool_event(dir_, recorded.back(), false));
    }
    EXPECT_EQ(count_json(), 256u);
    for (const Event& e : recorded) EXPECT_TRUE(exists(file_name(e))) << "the oldest files go first";
    EXPECT_EQ(names().size(), kCrowdSize + 256u) << "the crowd is left alone";
  }
}

// Other names do not count, but a scan examines at most 1024 spool files: the rest wait for a
// later scan.
TEST_F(SpoolTest, AScanExaminesAtMost1024SpoolFiles) {
  for (int k = 0; k < 1100; ++k) place(make_event("boot", kNow - kEightDaysMs));
  for (int k = 0; k < 1500; ++k) write("foreign-" + std::to_string(k) + ".txt", "x");

  Event fresh = make_event("boot", kNow);
  ASSERT_TRUE(spool_event(dir_, fresh, false));
  // 1024 of the 1100 expired files are deleted and 76 wait for a later scan; the new file makes
  // 77. The expired files do not count as valid entries, so nothing is evicted.
  EXPECT_EQ(count_json(), 1100u - kMaxScannedSpoolFiles + 1u);
  EXPECT_TRUE(exists(file_name(fresh)));
  EXPECT_EQ(names().size(), 1500u + 1100u - kMaxScannedSpoolFiles + 1u);
}

TEST_F(SpoolTest, ScanDeletesOnlyOurOwnStaleTemporaryFiles) {
  std::string leftover = base::new_prefixed_id("evt") + ".tmp";
  write(leftover, "partial");
  write("notes.tmp", "theirs");
  // The listing's write times are real ones: the clock follows them.
  uint64_t written_ms = base::unix_ms_from_100ns(platform::symlink_status(at(leftover))->last_write_unix_100ns);
  // The age equals the limit here and the file stays, because stale means strictly older; one
  // millisecond later it goes. The new event still carries kNow, which does not matter, as
  // spool_event does not check the time of the event it writes.
  clock_.set_unix_ms(written_ms + kMaxEventAgeMs);
  ASSERT_TRUE(spool_event(dir_, make_event("boot", kNow), false));
  EXPECT_TRUE(exists(leftover)) << "a temporary file within the window may belong to a write in progress";

  clock_.set_unix_ms(written_ms + kMaxEventAgeMs + 1);
  ASSERT_TRUE(spool_event(dir_, make_event("boot", kNow), false));
  EXPECT_FALSE(exists(leftover));
  EXPECT_TRUE(exists("notes.tmp"));
}

TEST_F(SpoolTest, FailedWriteLeavesOnlyTheTemporaryFileAndALaterWriteRecovers) {
  using platform::faults::FaultPoint;
  Event event = make_event("boot", kNow);
  // The same event is used for each fault, so every round has to replace the temporary file that
  // the round before left under the same name.
  for (FaultPoint point : {FaultPoint::write, FaultPoint::flush, FaultPoint::move}) {
    // Fails the first operation of its kind and ends with the loop body, so the call after the
    // loop runs without faults.
    platform::faults::ScopedFaultHook hook(
        platform::faults::fail_nth(point, 1, {28, base::OsErrorKind::disk_full, "No space left on device"}));
    auto result = spool_event(dir_, event, false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().os_kind(), base::OsErrorKind::disk_full);
    EXPECT_EQ(names(), std::set<std::string>{event.eventId + ".tmp"});
  }
  ASSERT_TRUE(spool_event(dir_, event, false));
  EXPECT_EQ(names(), std::set<std::string>{file_name(event)});
  EXPECT_EQ(read(file_name(event)), write_event_json(event));
}

TEST_F(SpoolTest, DirectoryIsCreatedOnlyWhenAsked) {
  // Two missing levels, so that the check on "a" also shows that no parent was created. A scan of
  // a missing directory gives nothing and no error; the not_found error comes from writing the
  // temporary file.
  std::filesystem::path missing = at("a") / "b";
  auto refused = spool_event(missing, make_event("boot", kNow), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().os_kind(), base::OsErrorKind::not_found);
  EXPECT_FALSE(exists("a"));
  ASSERT_TRUE(spool_event(missing, make_event("boot", kNow), true));
  EXPECT_EQ(platform::list_directory(missing)->size(), 1u);
}

TEST_F(SpoolTest, TheLaunchersFolderIsMadeInsideTheDiagnosticsFolder) {
  Event event = make_event("boot", kNow);
  // Even with false the launcher's own folder is made, since the flag governs the diagnostics
  // folder.
  ASSERT_TRUE(spool_launcher_event(dir_, event, false));
  EXPECT_EQ(names_in(launcher_spool_directory(dir_)), std::set<std::string>{file_name(event)});
}

// The launcher owns the name of its folder. A file or a link that another program left there is
// removed as itself (never followed) and the folder made, so no launcher event is lost and none
// lands elsewhere; for either way the folder is asked for.
TEST_F(SpoolTest, WhateverStandsAtTheLaunchersFolderNameGivesWayToIt) {
  struct Planted {
    const char* what;
    // Returns whether the obstacle could be put in place, as a system may refuse to make links.
    std::function<bool(const std::filesystem::path&)> make;
  };
  // A hard link shares its content with "victim", so a write through the planted name would show
  // up there, while removing the name leaves "victim" intact.
  const Planted planted[] = {
      {"a file",
       [this](const std::filesystem::path& name) { return platform::test::make_hard_link(at("victim"), name); }},
      {"a link to a folder",
       [this](const std::filesystem::path& name) { return platform::test::make_folder_link(at("elsewhere"), name); }},
      {"a link to a file",
       [this](const std::filesystem::path& name) { return platform::test::make_file_link(at("victim"), name); }},
  };
  ASSERT_TRUE(platform::create_directory(at("elsewhere")));
  write("victim", "keep");
  const std::filesystem::path own = launcher_spool_directory(dir_);
  for (const Planted& p : planted) {
    for (bool create_missing : {false, true}) {
      SCOPED_TRACE(testing::Message() << p.what << (create_missing ? ", folders made" : ""));
      (void)platform::remove_tree(own);
      if (!p.make(own)) {
        // Skips the case with a note in the output instead of failing on a system that cannot make
        // this kind of link.
        std::printf("%s at the launcher's folder: not made here\n", p.what);
        continue;
      }
      std::vector<Event> events;
      // The first event replaces the obstacle. The other four must find the folder already made
      // and keep it, or the files recorded before them would be lost.
      for (int k = 0; k < 5; ++k) {
        events.push_back(make_event("boot", kNow - k));
        EXPECT_TRUE(spool_launcher_event(dir_, events.back(), create_missing));
      }
      auto status = platform::symlink_status(own);
      ASSERT_TRUE(status);
      EXPECT_EQ(status->kind, platform::FileKind::directory);
      std::set<std::string> expected;
      for (const Event& e : events) expected.insert(file_name(e));
      EXPECT_EQ(names_in(own), expected) << "recorded " << names_in(own).size() << " of 5";
      EXPECT_TRUE(names_in(at("elsewhere")).empty());
      EXPECT_EQ(read("victim"), "keep");
    }
  }
}

// When the folder cannot be made, the event goes to the diagnostics folder itself, as before the
// folder existed, and one line on the error stream says why.
TEST_F(SpoolTest, WithoutItsFolderALauncherEventGoesToTheDiagnosticsFolderAndSaysSo) {
  const std::filesystem::path own = launcher_spool_directory(dir_);
  write("launcher", "a file in the way");
  // The fault is tied to the one path, so clearing the launcher's name fails while the removals
  // made for the fallback write still work.
  platform::faults::ScopedFaultHook hook(platform::faults::fail_at(platform::faults::FaultPoint::remove, own,
                                                                   {5, base::OsErrorKind::access_denied, "injected"}));
  Event event = make_event("boot", kNow);
  testing::internal::CaptureStderr();
  // The fallback's result is what is returned, so the call succeeds although the launcher's folder
  // could not be made.
  EXPECT_TRUE(spool_launcher_event(dir_, event, true));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "nao foi possivel preparar a pasta de eventos do launcher: injected (os error 5)\n");
  EXPECT_EQ(read(file_name(event)), write_event_json(event));
  EXPECT_EQ(read("launcher"), "a file in the way");

  // No diagnostics folder at all: nothing is written, nothing is said.
  testing::internal::CaptureStderr();
  // The launcher's folder cannot be made inside a missing parent. As the diagnostics folder has no
  // status either, that error is returned before the message and the fallback.
  EXPECT_FALSE(spool_launcher_event(at("missing"), make_event("boot", kNow), false));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(exists("missing"));
}

TEST_F(SpoolTest, ConcurrentWritersNeverLoseOrCorruptAFile) {
  // Two writers with 100 events each make 200 files, below the threshold of 256. No eviction takes
  // place, so a missing file means a lost one.
  constexpr int kPerWriter = 100;
  std::vector<Event> events[2];
  for (auto& list : events) {
    for (int k = 0; k < kPerWriter; ++k) list.push_back(make_event("boot", kNow - k));
  }
  std::vector<std::thread> writers;
  for (auto& list : events) {
    // Each thread holds a reference to its list, which lives until after the joins below. Every
    // call also scans the directory while the other thread may be writing, so it meets that
    // thread's finished and temporary files.
    writers.emplace_back([this, &list] {
      for (const Event& e : list) EXPECT_TRUE(spool_event(dir_, e, true));
    });
  }
  for (auto& w : writers) w.join();
  // The exact count also rules out leftover temporary files.
  EXPECT_EQ(names().size(), 2u * kPerWriter);
  for (const auto& list : events) {
    for (const Event& e : list) {
      auto back = read_event(read(file_name(e)));
      ASSERT_TRUE(back) << file_name(e);
      EXPECT_EQ(*back, e);
    }
  }
}

TEST(Compaction, Rules) {
  // Takes the data as raw JSON and replaces whatever make_event put there, so a case can also use
  // data that is not an object.
  auto event = [](std::string source, std::string kind, const char* data) {
    Event e = make_event(std::move(kind), kNow, std::move(source));
    e.data = *json::parse_generic(data);
    return e;
  };
  struct Case {
    const char* what;
    Event event;
    const char* compacted;  // null: not compactable
  };
  // Each rule appears with near misses that change one condition, such as the source, the stage,
  // the hyphen in "auth-" or the type of a value. An object emptied by compaction stays as {}, as
  // "pointer work only" shows, and a null incidentContext is removed like any other.
  const Case cases[] = {
      {"launcher process exit",
       event("launcher", "runtime-error",
             R"({"outcome":"process-exit","failure":{"stage":"runtime-supervision"},"x":1})"),
       R"({"outcome":"process-exit","x":1})"},
      {"process exit at another stage",
       event("launcher", "runtime-error", R"({"outcome":"process-exit","failure":{"stage":"boot"}})"), nullptr},
      {"native process exit",
       event("native", "runtime-error", R"({"outcome":"process-exit","failure":{"stage":"runtime-supervision"}})"),
       nullptr},
      {"launcher boot", event("launcher", "boot", R"({"outcome":"process-exit"})"), nullptr},
      {"native auth session", event("native", "session", R"({"outcome":"auth-timeout","authNetwork":{"a":1}})"),
       R"({"outcome":"auth-timeout"})"},
      {"native auth runtime error", event("native", "runtime-error", R"({"outcome":"auth-","authNetwork":{}})"),
       R"({"outcome":"auth-"})"},
      {"outcome without hyphen", event("native", "session", R"({"outcome":"auth","authNetwork":{}})"), nullptr},
      {"auth network not an object", event("native", "session", R"({"outcome":"auth-x","authNetwork":[]})"), nullptr},
      {"responsiveness as text", event("native", "performance", R"({"responsiveness":"slow"})"), nullptr},
      {"responsiveness without detail",
       event("native", "performance", R"({"responsiveness":{"worst":{"loopWork":{"other":1}}}})"), nullptr},
      {"pointer work only",
       event("native", "performance", R"({"responsiveness":{"worst":{"loopWork":{"pointerWork":1}}}})"),
       R"({"responsiveness":{"worst":{"loopWork":{}}}})"},
      {"incident context and details",
       event(
           "native", "performance",
           R"({"responsiveness":{"incidentContext":null,"slowestAttempt":{"composeWork":{"preparation":2,"k":3}},"worst":"w"}})"),
       R"({"responsiveness":{"slowestAttempt":{"composeWork":{"k":3}},"worst":"w"}})"},
      {"data not an object", event("launcher", "runtime-error", R"(["process-exit"])"), nullptr},
  };
  for (const Case& c : cases) {
    auto compacted = compact_event(c.event);
    if (c.compacted == nullptr) {
      EXPECT_FALSE(compacted) << c.what;
      continue;
    }
    ASSERT_TRUE(compacted) << c.what;
    EXPECT_EQ(compacted->data, *json::parse_generic(c.compacted)) << c.what;
    // Copying the input and swapping in the compacted data makes the comparison cover the
    // remaining fields, the id and time among them.
    Event expected = c.event;
    expected.data = compacted->data;
    EXPECT_EQ(*compacted, expected) << c.what << ": only the data may change";
  }
}

TEST(Compaction, ResponsivenessDetail) {
  struct Case {
    const char* responsiveness;
    bool detail;
  };
  // A key counts by being present, so 0 and null are detail too. The place matters: pointerWork
  // counts under loopWork and preparation under composeWork, and swapping them gives false. An
  // incidentContext alone is not detail.
  const Case cases[] = {
      {R"({"worst":{"loopWork":{"pointerWork":0}}})", true},
      {R"({"slowestAttempt":{"composeWork":{"preparation":null}}})", true},
      {R"({"worst":{},"slowestAttempt":{"loopWork":{"pointerWork":1}}})", true},
      {R"({"worst":{"loopWork":{"preparation":1},"composeWork":{"pointerWork":1}}})", false},
      {R"({"worst":{"loopWork":"pointerWork"}})", false},
      {R"({"incidentContext":{}})", false},
      {R"([])", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_responsiveness_detail(*json::parse_generic(c.responsiveness)), c.detail) << c.responsiveness;
  }
}

}  // namespace
}  // namespace norva::diagnostics
