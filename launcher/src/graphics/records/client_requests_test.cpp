/*
 * Runs the request readers against real files in temporary folders and checks the returned value,
 * the text on standard error and what is left on disk. The table tests share place, which puts a
 * request at its path in one of the forms of Form, from nothing at all to a valid file. Further
 * tables edit valid JSON one field at a time to find the limits of acceptance, and injected
 * removal failures show where a deletion stops. Each case has its own TempDir, so no file carries
 * over to the next.
 */
#include "launcher/src/graphics/records/client_requests.h"

#include <gtest/gtest.h>

#include "base/files/file_io.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/records_test_support.h"
#include "launcher/src/graphics/records/renderer_notice.h"
#include "launcher/src/graphics/records/setup_marker_records.h"
#include "platform/fault_injection.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

using platform::test::TempDir;

constexpr std::string_view kBuild = "build-1";

const std::string kValidReview = R"({"schemaVersion":1,"requestedByBuild":"build-1","selectedBackend":"dx12",)"
                                 R"("selectedAdapterSelector":"software","requestedAtUnixMs":5,"state":"pending"})";
// The build id differs from kBuild on purpose: a recalibration is accepted from any build with an
// id of permitted length.
const std::string kValidRecalibration =
    R"({"schemaVersion":1,"requestedByBuild":"any-build","requestedAtUnixMs":5,"reason":"user-settings"})";
const std::string kValidRenderer =
    R"({"schemaVersion":1,"requestedByBuild":"build-1","requestedAtUnixMs":1,"selectionMode":"automatic"})";

// The first three forms must be treated as no request; over_cap and unparsable give no record;
// invalid parses but fails the field checks.
enum class Form { absent, folder, link, over_cap, unparsable, invalid, valid };

// Replaces the first occurrence only. When from is missing, the expectation is recorded and
// replace then throws std::out_of_range, so a case cannot go on with unchanged text.
std::string with(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// Gives an empty optional when the text cannot be read, so comparing the text before and after
// also works for a path with no readable file.
std::optional<std::string> text_of(const std::filesystem::path& path) {
  auto text = base::read_file_capped(path, 1 << 20);
  return text ? std::optional(*text) : std::nullopt;
}
// Looks at the entry itself, so a link counts as present whatever its target.
bool present(const std::filesystem::path& path) { return platform::symlink_status(path).has_value(); }

// Puts the request in the given form; false when the system makes no file links (the case is skipped).
bool place(const TempDir& dir, std::string_view name, Form form, const std::string& valid, const std::string& invalid) {
  const auto path = dir.path() / name;
  switch (form) {
    case Form::absent:
      return true;
    case Form::folder:
      return platform::create_directories(path).has_value();
    // The target holds a valid request, so a refusal can only come from the path being a link.
    case Form::link:
      (void)base::replace_file_atomically(dir / "target.json", valid);
      return platform::test::make_file_link(dir / "target.json", path);
    case Form::over_cap: {
      // Trailing spaces take a valid request to 4,097 bytes, one above the cap. The same padding
      // to 4,096 bytes is accepted in RuntimeReviewAcceptance, so size alone is what refuses it.
      std::string big = valid;
      big.resize(4097, ' ');
      return base::replace_file_atomically(path, big).has_value();
    }
    case Form::unparsable:
      return base::replace_file_atomically(path, "{\"schemaVersion\":1").has_value();
    case Form::invalid:
      return base::replace_file_atomically(path, invalid).has_value();
    case Form::valid:
      return base::replace_file_atomically(path, valid).has_value();
  }
  return false;
}

// The pending profile is taken out because screening refuses a marker that has one.
GraphicsSetupMarker usable_marker() {
  auto m = test::valid_marker();
  m.pendingApplicationProfile.reset();
  return m;
}

// A failed ASSERT returns from this helper only; the calling test records the failure but carries
// on.
void store_usable_marker(const TempDir& dir) {
  ASSERT_TRUE(setup_marker_passes_checks(usable_marker()));
  ASSERT_TRUE(write_setup_marker(dir / std::string(kSetupMarkerFile), usable_marker()).has_value());
}

// Forms that give no record from a plain file are deleted, while the invalid form, an already
// consumed review, must stay byte for byte.
TEST(ClientRequestsTest, RuntimeReview) {
  struct Case {
    Form form;
    bool accepted;
    bool deleted;
  } cases[] = {
      {Form::absent, false, false},  {Form::folder, false, false},    {Form::link, false, false},
      {Form::over_cap, false, true}, {Form::unparsable, false, true}, {Form::invalid, false, false},
      {Form::valid, true, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir / std::string(kRuntimeReviewFile);
    if (!place(dir, kRuntimeReviewFile, c.form, kValidReview, with(kValidReview, "pending", "consumed"))) continue;
    (void)base::replace_file_atomically(backup_sibling(path), "b");
    // Taken before the read so that one expectation fits all rows: an absent file gives false on
    // both sides, a kept one true, and a deleted one turns from true to false.
    const bool was_there = present(path);
    const auto before = text_of(path);
    testing::internal::CaptureStderr();
    auto r = read_runtime_review_request(dir.path(), kBuild);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->has_value(), c.accepted) << static_cast<int>(c.form);
    EXPECT_EQ(present(path), was_there && !c.deleted) << static_cast<int>(c.form);
    if (!c.deleted) {
      EXPECT_EQ(text_of(path), before);
    }
    EXPECT_TRUE(present(backup_sibling(path)));  // its siblings are left alone
  }
}

// Shows the limits of the adapter selector: 160 characters pass and 161 do not, and a space or a
// slash is refused. "metal" passes because the backend name is not checked.
TEST(ClientRequestsTest, RuntimeReviewAcceptance) {
  struct Case {
    std::string text;
    bool accepted;
  } cases[] = {
      {kValidReview, true},
      {with(kValidReview, "build-1", "build-2"), false},
      {with(kValidReview, R"("requestedAtUnixMs":5)", R"("requestedAtUnixMs":0)"), false},
      {with(kValidReview, R"("schemaVersion":1)", R"("schemaVersion":2)"), false},
      {with(kValidReview, "\"software\"", "\"soft ware\""), false},
      {with(kValidReview, "\"software\"", "\"soft/ware\""), false},
      {with(kValidReview, "\"software\"", "\"" + std::string(160, 's') + "\""), true},
      {with(kValidReview, "\"software\"", "\"" + std::string(161, 's') + "\""), false},
      {with(kValidReview, "\"dx12\"", "\"metal\""), true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir / std::string(kRuntimeReviewFile);
    ASSERT_TRUE(base::replace_file_atomically(path, c.text).has_value());
    auto r = read_runtime_review_request(dir.path(), kBuild);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->has_value(), c.accepted) << c.text;
    // Reading changes nothing, whether the request was accepted or refused.
    EXPECT_EQ(text_of(path), c.text);
    if (!*r) continue;
    ASSERT_TRUE(mark_runtime_review_consumed(dir.path(), **r).has_value());
    // The comparison is on exact text, so it relies on the samples being compact JSON with their
    // keys in the order of the record's fields.
    EXPECT_EQ(text_of(path), with(c.text, "pending", "consumed"));
    EXPECT_EQ(text_of(backup_sibling(path)), text_of(path));
    // A consumed review is no longer pending, so a second read yields nothing.
    EXPECT_FALSE(read_runtime_review_request(dir.path(), kBuild)->has_value());
  }
  // A 4,096-byte request is read.
  TempDir dir;
  std::string full = kValidReview;
  full.resize(4096, ' ');
  ASSERT_TRUE(base::replace_file_atomically(dir / std::string(kRuntimeReviewFile), full).has_value());
  EXPECT_TRUE(read_runtime_review_request(dir.path(), kBuild)->has_value());
}

// A marker is stored in every case, and its disappearance is the sign that the calibration was
// cleared. The invalid form differs from the valid one only in the capitals of the reason, which
// is compared exactly.
TEST(ClientRequestsTest, Recalibration) {
  struct Case {
    Form form;
    bool valid;
    std::string line;
  } cases[] = {
      {Form::absent, false, ""},
      {Form::folder, false, ""},
      {Form::link, false, ""},
      {Form::over_cap, false, std::string(kRecalibrationInvalidLine)},
      {Form::unparsable, false, std::string(kRecalibrationInvalidLine)},
      {Form::invalid, false, std::string(kRecalibrationInvalidLine)},
      {Form::valid, true, std::string(kRecalibrationStartLine)},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir / std::string(kRecalibrationRequestFile);
    store_usable_marker(dir);
    if (!place(dir, kRecalibrationRequestFile, c.form, kValidRecalibration,
               with(kValidRecalibration, "user-settings", "User-Settings"))) {
      continue;
    }
    // Marks the forms the reader takes for a request file. Only these get siblings, whose fate is
    // checked below.
    const bool is_file = c.form != Form::absent && c.form != Form::folder && c.form != Form::link;
    if (is_file) {
      ASSERT_TRUE(base::replace_file_atomically(backup_sibling(path), "b").has_value());
      ASSERT_TRUE(base::replace_file_atomically(temporary_sibling(path), "t").has_value());
    }
    const bool was_there = present(path);
    testing::internal::CaptureStderr();
    auto r = read_recalibration_request(dir.path());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.valid);
    // A folder or a link was there and stays; each plain file is gone, whether it was valid or
    // not.
    EXPECT_EQ(present(path), was_there && !is_file);
    if (is_file) {
      // The backup is deleted with the request, but the temporary sibling survives, unlike with
      // remove_renderer_request, which takes all three.
      EXPECT_FALSE(present(backup_sibling(path)));
      EXPECT_TRUE(present(temporary_sibling(path)));
    }
    // Only a valid request clears the calibration.
    EXPECT_EQ(present(dir / std::string(kSetupMarkerFile)), !c.valid) << static_cast<int>(c.form);
  }
}

// A usable marker is always stored, so each refusal here comes from the request itself.
TEST(ClientRequestsTest, RendererRequest) {
  struct Case {
    Form form;
    std::string line;  // "" and file kept: the request is kept for the selection (valid) or absent
  } cases[] = {
      {Form::absent, ""},
      {Form::folder, ""},
      {Form::link, ""},
      {Form::over_cap, std::string(kRendererRequestInvalidLine)},
      {Form::unparsable, std::string(kRendererRequestInvalidLine)},
      {Form::invalid, std::string(kRendererRequestOutsideContractLine)},
      {Form::valid, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir / std::string(kRendererRequestFile);
    store_usable_marker(dir);
    // The invalid form is an automatic request that also names engine 3, a pair the validity check
    // refuses.
    if (!place(dir, kRendererRequestFile, c.form, kValidRenderer,
               with(kValidRenderer, R"("automatic")", R"("automatic","engineNumber":3)"))) {
      continue;
    }
    const bool was_there = present(path);
    testing::internal::CaptureStderr();
    auto r = screen_renderer_request(dir.path(), kBuild);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << static_cast<int>(c.form);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->has_value(), c.form == Form::valid);
    const bool discarded = !c.line.empty();
    // A valid request is still on disk after screening; only a refusal deletes it.
    EXPECT_EQ(present(path), was_there && !discarded);
    auto notice = text_of(dir / std::string(kRendererNoticeFile));
    if (discarded) {
      EXPECT_EQ(notice, R"({"schemaVersion":1,"buildId":"build-1","notice":"request-rejected"})");
    } else {
      EXPECT_FALSE(notice.has_value());
    }
  }
}

// Pairs each request text with the line it must print, empty meaning accepted. The array samples
// give the fields by position, with the engine number left out or null. Engine 300 does not fit
// the uint8_t field, so it fails in parsing and prints the invalid line, while 0 and 11 parse and
// fall outside the contract. The last three rows have no marker and fix the order of the checks.
TEST(ClientRequestsTest, RendererRequestValidity) {
  // Left open after the key, so each case adds its number and the closing brace.
  const std::string manual =
      R"({"schemaVersion":1,"requestedByBuild":"build-1","requestedAtUnixMs":1,"selectionMode":"manual","engineNumber":)";
  struct Case {
    std::string text;
    bool marker;
    std::string line;
  } cases[] = {
      {kValidRenderer, true, ""},
      {R"([1,"build-1",1,"automatic"])", true, ""},
      {R"([1,"build-1",1,"automatic",null])", true, ""},
      {manual + "10}", true, ""},
      {manual + "0}", true, std::string(kRendererRequestOutsideContractLine)},
      {manual + "11}", true, std::string(kRendererRequestOutsideContractLine)},
      {manual + "300}", true, std::string(kRendererRequestInvalidLine)},
      {with(kValidRenderer, "build-1", "build-2"), true, std::string(kRendererRequestOutsideContractLine)},
      {with(kValidRenderer, R"("requestedAtUnixMs":1)", R"("requestedAtUnixMs":0)"), true,
       std::string(kRendererRequestOutsideContractLine)},
      {with(kValidRenderer, R"("automatic")", R"("Automatic")"), true,
       std::string(kRendererRequestOutsideContractLine)},
      {manual + "0}", false, std::string(kRendererRequestNoCalibrationLine)},
      {kValidRenderer, false, std::string(kRendererRequestNoCalibrationLine)},
      {"{", false, std::string(kRendererRequestInvalidLine)},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.marker) store_usable_marker(dir);
    ASSERT_TRUE(base::replace_file_atomically(dir / std::string(kRendererRequestFile), c.text).has_value());
    testing::internal::CaptureStderr();
    auto r = screen_renderer_request(dir.path(), kBuild);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.text;
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->has_value(), c.line.empty()) << c.text;
  }
  // A marker of another build, or with a pending profile, puts even a valid request outside the contract.
  for (int variant : {0, 1}) {
    TempDir dir;
    auto m = usable_marker();
    if (variant == 0) m.pendingApplicationProfile = test::kProfileKey;
    // Both build ids change together. The line expected below also shows that this marker still
    // loads, since one that did not would print the no-calibration line.
    if (variant == 1) m.selectedBuildId = m.selectionAudit->buildId = "build-0";
    ASSERT_TRUE(write_setup_marker(dir / std::string(kSetupMarkerFile), m).has_value());
    ASSERT_TRUE(base::replace_file_atomically(dir / std::string(kRendererRequestFile), kValidRenderer).has_value());
    testing::internal::CaptureStderr();
    auto r = screen_renderer_request(dir.path(), kBuild);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kRendererRequestOutsideContractLine);
  }
}

// An unparsable file forces a discard, and the first removal is made to fail. The error must come
// back with nothing printed, no notice written and the request still there.
TEST(ClientRequestsTest, UndeletableRendererRequestEndsThePreparation) {
  TempDir dir;
  const auto path = dir / std::string(kRendererRequestFile);
  ASSERT_TRUE(base::replace_file_atomically(path, "{").has_value());
  const base::OsError denied{5, base::OsErrorKind::access_denied, "injected"};
  testing::internal::CaptureStderr();
  base::Result<std::optional<ScreenedRendererRequest>> r;
  {
    // The hook lasts only for the inner block, so later removals act on the real files.
    platform::faults::ScopedFaultHook hook(platform::faults::fail_nth(platform::faults::FaultPoint::remove, 1, denied));
    r = screen_renderer_request(dir.path(), kBuild);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().os_kind(), base::OsErrorKind::access_denied);
  EXPECT_TRUE(present(path));
  EXPECT_FALSE(present(dir / std::string(kRendererNoticeFile)));

  // The removal goes file, ".bak", ".tmp", and stops at the first error.
  for (const auto& p : {path, backup_sibling(path), temporary_sibling(path)}) {
    ASSERT_TRUE(base::replace_file_atomically(p, "x").has_value());
  }
  {
    // The second removal fails, which is the backup: the request is already gone, and the
    // temporary file is not reached.
    platform::faults::ScopedFaultHook hook(platform::faults::fail_nth(platform::faults::FaultPoint::remove, 2, denied));
    EXPECT_FALSE(remove_renderer_request(dir.path()).has_value());
  }
  EXPECT_FALSE(present(path));
  EXPECT_TRUE(present(backup_sibling(path)));
  EXPECT_TRUE(present(temporary_sibling(path)));
  // Without the hook the two leftovers are removed although the request itself is missing. The
  // second call finds nothing at all and still succeeds.
  EXPECT_TRUE(remove_renderer_request(dir.path()).has_value());
  EXPECT_TRUE(remove_renderer_request(dir.path()).has_value());
}

}  // namespace
}  // namespace norva::launcher
