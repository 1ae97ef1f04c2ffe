/*
 * Runs the retry record and the renderer notice against real files in a temporary folder, and
 * compares the exact bytes left behind as well as the return values. The retry tests cover a fresh
 * folder, a table of stored files and a write that fails. The notice test is one sequence in which
 * each step relies on the files the previous one left. Injected faults last only for the block
 * that holds their hook, so calls after the block run normally.
 */
#include "launcher/src/graphics/records/deferred_resume.h"

#include <gtest/gtest.h>

#include "base/files/file_io.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/renderer_notice.h"
#include "platform/fault_injection.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

using platform::test::TempDir;

// A failed read gives none, which the tests use to show that a file is gone. The cap of 1 MiB
// leaves room for the 8193-byte case.
std::optional<std::string> text_of(const std::filesystem::path& path) {
  auto text = base::read_file_capped(path, 1 << 20);
  return text ? std::optional(*text) : std::nullopt;
}

// Builds the inside of a JSON list: ids(1, 2) gives "b1","b2" with the quotes and no spaces,
// matching the writer's compact form.
std::string ids(int first, int count) {
  std::string out;
  for (int k = first; k < first + count; ++k) out += (k > first ? ",\"b" : "\"b") + std::to_string(k) + "\"";
  return out;
}

std::string record(uint32_t version, const std::string& list) {
  return R"({"schemaVersion":1,"calibrationVersion":)" + std::to_string(version) + R"(,"buildIds":[)" + list + "]}";
}

TEST(DeferredResumeTest, OneRetryPerBuild) {
  TempDir dir;
  const auto path = dir / "graphics-deferred-resume.json";
  EXPECT_TRUE(read_deferred_resume_record(dir.path(), "B"));
  // The literal 11 is kCalibrationVersion as written to disk, so raising that constant means
  // updating the expected texts here and in the table below.
  EXPECT_EQ(text_of(path), R"({"schemaVersion":1,"calibrationVersion":11,"buildIds":["B"]})");
  EXPECT_FALSE(read_deferred_resume_record(dir.path(), "B"));
  EXPECT_TRUE(read_deferred_resume_record(dir.path(), "C"));
  EXPECT_EQ(text_of(path), R"({"schemaVersion":1,"calibrationVersion":11,"buildIds":["B","C"]})");
}

TEST(DeferredResumeTest, StoredFiles) {
  std::string padded = record(11, ids(1, 2));
  // Trailing spaces keep the JSON valid while bringing the file to exactly
  // kMaxDeferredResumeBytes. One more space crosses the limit, so size alone separates the two
  // cases.
  padded.resize(8192, ' ');
  std::string oversized = padded + " ";
  // Each row stores a file, asks for one build and gives the expected text. In the ring case b1
  // drops out and b2 to b16 move up before B, whereas 17 stored ids are refused, not trimmed. The
  // positional array form is accepted and comes back as an object.
  struct Case {
    const char* name;
    std::string stored;
    std::string build;
    std::optional<std::string> after;  // none: unchanged, and the retry refused
  } cases[] = {
      {"ring of 16", record(11, ids(1, 16)), "B", record(11, ids(2, 15) + ",\"B\"")},
      {"15 grow to 16", record(11, ids(1, 15)), "B", record(11, ids(1, 15) + ",\"B\"")},
      {"version 7 rewritten as 11", record(7, ids(1, 1)), "B", record(11, ids(1, 1) + ",\"B\"")},
      {"exactly 8192 bytes", padded, "B", record(11, ids(1, 2) + ",\"B\"")},
      {"8193 bytes", oversized, "B", std::nullopt},
      {"version 0", record(0, ids(1, 1)), "B", std::nullopt},
      {"version 12", record(12, ids(1, 1)), "B", std::nullopt},
      {"schema 2", R"({"schemaVersion":2,"calibrationVersion":11,"buildIds":["b1"]})", "B", std::nullopt},
      {"empty list", record(11, ""), "B", std::nullopt},
      {"17 ids", record(11, ids(1, 17)), "B", std::nullopt},
      {"id with a space", record(11, R"("a b")"), "B", std::nullopt},
      {"id of 97 bytes", record(11, "\"" + std::string(97, 'a') + "\""), "B", std::nullopt},
      {"listed already", record(11, ids(1, 3)), "b2", std::nullopt},
      {"current id outside the rule", record(11, ids(1, 1)), "a b", std::nullopt},
      {"array form", R"([1,11,["b1"]])", "B", record(11, ids(1, 1) + ",\"B\"")},
      {"array of two", R"([1,11])", "B", std::nullopt},
      {"extra key", R"({"schemaVersion":1,"calibrationVersion":11,"buildIds":["b1"],"x":1})", "B", std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir / "graphics-deferred-resume.json";
    ASSERT_TRUE(base::replace_file_atomically(path, c.stored).has_value());
    // Whether a text is expected doubles as the expected return value: granted exactly when the
    // file is rewritten.
    EXPECT_EQ(read_deferred_resume_record(dir.path(), c.build), c.after.has_value()) << c.name;
    // For a refusal this falls back to the stored text, so the file must be unchanged byte for
    // byte.
    EXPECT_EQ(text_of(path), c.after.value_or(c.stored)) << c.name;
  }
  // No file and an id outside the rule: nothing is written.
  TempDir dir;
  EXPECT_FALSE(read_deferred_resume_record(dir.path(), ""));
  EXPECT_FALSE(platform::symlink_status(dir / "graphics-deferred-resume.json").has_value());
}

TEST(DeferredResumeTest, AFailedWriteRefusesSilently) {
  TempDir dir;
  const base::OsError denied{5, base::OsErrorKind::access_denied, "injected"};
  testing::internal::CaptureStderr();
  {
    // Failing the first move makes the record's write fail, so the grant is withheld.
    platform::faults::ScopedFaultHook hook(platform::faults::fail_nth(platform::faults::FaultPoint::move, 1, denied));
    EXPECT_FALSE(read_deferred_resume_record(dir.path(), "B"));
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // With the hook gone the same build is granted, which shows that the failed attempt did not use
  // up its retry.
  EXPECT_TRUE(read_deferred_resume_record(dir.path(), "B"));
}

TEST(RendererNoticeTest, WriteReplaceAndRemove) {
  TempDir dir;
  const auto path = dir / "graphics-renderer-notice.json";
  // Removing a notice that was never written counts as success.
  EXPECT_TRUE(remove_renderer_notice(dir.path()).has_value());
  write_renderer_notice(dir.path(), "b-1", kNoticeRequestRejected);
  write_renderer_notice(dir.path(), "b-2", kNoticeAutomaticRecovery);
  EXPECT_EQ(text_of(path), R"({"schemaVersion":1,"buildId":"b-2","notice":"automatic-recovery"})");
  // The backup holds the newest notice, b-2, and not the one it replaced.
  EXPECT_EQ(text_of(backup_sibling(path)), text_of(path));

  const base::OsError denied{5, base::OsErrorKind::access_denied, "injected"};
  testing::internal::CaptureStderr();
  {
    platform::faults::ScopedFaultHook hook(platform::faults::fail_nth(platform::faults::FaultPoint::move, 1, denied));
    write_renderer_notice(dir.path(), "b-3", kNoticeRequestRejected);
  }
  // The write hands back no result that is checked here; its failure shows as this one line on
  // stderr.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "nao foi possivel guardar o resultado da troca de motor: " +
                                                        base::Error::from_os(denied).to_string() + "\n");
  EXPECT_EQ(text_of(path), R"({"schemaVersion":1,"buildId":"b-2","notice":"automatic-recovery"})");

  // Planted so that main file, backup and temporary file all exist, which lets the next block show
  // the order of removal and that it stops at the first failure.
  ASSERT_TRUE(base::replace_file_atomically(temporary_sibling(path), "t").has_value());
  {
    // The ".bak" cannot go: the notice is gone, the ".tmp" stays.
    platform::faults::ScopedFaultHook hook(platform::faults::fail_nth(platform::faults::FaultPoint::remove, 2, denied));
    EXPECT_FALSE(remove_renderer_notice(dir.path()).has_value());
  }
  EXPECT_FALSE(text_of(path).has_value());
  EXPECT_TRUE(text_of(backup_sibling(path)).has_value());
  EXPECT_TRUE(text_of(temporary_sibling(path)).has_value());
}

}  // namespace
}  // namespace norva::launcher
