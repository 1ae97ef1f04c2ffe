/*
 * Runs both request steps on temporary data folders and checks the returned value, the text on
 * standard error and the files left behind. The review tests vary one stored request around a form
 * that matches the selection marker. The recalibration tests use a worker fixture with a scripted
 * probe, so they can count whether and how often it was started. Fault hooks refuse a single file
 * operation to show that its error reaches the caller.
 */
#include "launcher/src/graphics/preparation/client_request_step.h"

#include <gtest/gtest.h>

#include "base/files/file_io.h"
#include "launcher/src/graphics/calibration/worker_test_support.h"
#include "launcher/src/graphics/model/profile_key.h"
#include "launcher/src/graphics/records/client_requests.h"
#include "launcher/src/graphics/records/record_store.h"
#include "launcher/src/graphics/records/renderer_preference.h"
#include "launcher/src/graphics/selection/selection_test_support.h"
#include "platform/fault_injection.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

using namespace test;
using platform::test::TempDir;
namespace faults = platform::faults;

void put(const std::filesystem::path& path, const std::string& text) {
  ASSERT_TRUE(base::replace_file_atomically(path, text).has_value()) << platform::path_to_utf8(path);
}

// The defaults make a request that fits selection_marker, so a case names just what it changes.
// Field order and spacing matter: the consumed file is later compared with this text byte for
// byte.
std::string review(std::string_view state = "pending", std::string_view selector = "gpu-a",
                   std::string_view build = kBuild, std::string_view backend = "dx12", uint64_t at = 5) {
  return R"({"schemaVersion":1,"requestedByBuild":")" + std::string(build) + R"(","selectedBackend":")" +
         std::string(backend) + R"(","selectedAdapterSelector":")" + std::string(selector) +
         R"(","requestedAtUnixMs":)" + std::to_string(at) + R"(,"state":")" + std::string(state) + "\"}";
}

TEST(RuntimeReviewStepTest, ReviewOfTheConfirmedAutomaticSelection) {
  enum class After { consumed, untouched, deleted };
  std::string oversized = review();
  // Trailing spaces leave the JSON valid, so the size alone gets this request refused.
  oversized.resize(4097, ' ');
  struct Case {
    // The rows fall into three groups. A well-formed pending request of this build is consumed
    // whether it applies or not, one that is readable but does not qualify stays untouched, and
    // one that is too large or cannot be parsed is deleted.
    const char* name;
    std::string text;
    bool preference = false;
    bool applies = false;
    After after = After::consumed;
  } cases[] = {
      {"matches", review(), false, true},
      {"another adapter", review("pending", "gpu-b")},
      {"unknown backend", review("pending", "gpu-a", kBuild, "dx13")},
      {"player chose an engine", review(), true},
      {"another build", review("pending", "gpu-a", "build-8"), false, false, After::untouched},
      {"consumed", review("consumed"), false, false, After::untouched},
      {"zero timestamp", review("pending", "gpu-a", kBuild, "dx12", 0), false, false, After::untouched},
      {"selector of 161", review("pending", std::string(161, 'a')), false, false, After::untouched},
      {"4097 bytes", oversized, false, false, After::deleted},
      {"unparsable", "{\"schemaVersion\":1", false, false, After::deleted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir.path() / kRuntimeReviewFile;
    test::store_marker(dir.path(), test::selection_marker());
    // The request is the same as in the matching row; only the stored engine choice keeps it from
    // applying.
    if (c.preference) {
      ASSERT_TRUE(write_renderer_preference(dir.path() / kRendererPreferenceFile, {1, 1}).has_value());
    }
    put(path, c.text);
    // A backup with its own text shows that neither ignoring nor deleting a request touches the
    // companion file.
    put(dir.path() / "graphics-runtime-review.bak", "backup");

    testing::internal::CaptureStderr();
    auto consumed = consume_runtime_review_request(dir.path(), kBuild);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(consumed.has_value());
    EXPECT_EQ(*consumed, c.applies);
    switch (c.after) {
      case After::consumed: {
        std::string expected = c.text;
        // The word has 7 letters and occurs once in the text, as the state; everything else must
        // come through the rewrite unchanged.
        expected.replace(expected.find("pending"), 7, "consumed");
        EXPECT_EQ(file_text(path), expected);
        break;
      }
      case After::untouched:
        EXPECT_EQ(file_text(path), c.text);
        EXPECT_EQ(file_text(dir.path() / "graphics-runtime-review.bak"), "backup");
        break;
      case After::deleted:
        EXPECT_FALSE(present(path));
        EXPECT_EQ(file_text(dir.path() / "graphics-runtime-review.bak"), "backup");
        break;
    }
  }

  // No file: nothing to review.
  TempDir empty;
  auto consumed = consume_runtime_review_request(empty.path(), kBuild);
  ASSERT_TRUE(consumed.has_value());
  EXPECT_FALSE(*consumed);
}

TEST(RuntimeReviewStepTest, AFailedRewriteEndsThePreparation) {
  TempDir dir;
  test::store_marker(dir.path(), test::selection_marker());
  put(dir.path() / kRuntimeReviewFile, review());
  // Installed after the files are stored, because it would refuse the test's own write as well.
  // The review can still be read, so it is the rewrite as consumed that fails.
  faults::ScopedFaultHook hook(refuse(faults::FaultPoint::create, "graphics-runtime-review"));
  auto consumed = consume_runtime_review_request(dir.path(), kBuild);
  ASSERT_FALSE(consumed.has_value());
  EXPECT_EQ(consumed.error().os_kind(), base::OsErrorKind::access_denied);
}

TEST(RecalibrationLineTest, RemeasuredEnginesByPackage) {
  struct Case {
    bool angle, native;
    std::string_view engines;
  } cases[] = {
      {false, false, "DX12, Vulkan e OpenGL"},
      {true, false, "DX12, Vulkan, OpenGL e os perfis ANGLE/DirectX 11"},
      {false, true, "WGPU, D3D11 nativo e Direct2D"},
      {true, true, "WGPU, D3D11 nativo, Direct2D e os perfis ANGLE/DirectX 11"},
  };
  for (const Case& c : cases) {
    // The third flag, for Skia, stays false in each row, as the line does not depend on it.
    EXPECT_EQ(remeasure_line(EnginePackageFlags{c.angle, c.native, false}),
              "a selecao anterior foi removida; " + std::string(c.engines) + " serao medidos novamente\n");
  }
}

class RecalibrationStepTest : public test::WorkerFixture {
 protected:
  void SetUp() override {
    WorkerFixture::SetUp();
    ASSERT_TRUE(platform::create_directories(data_).has_value());
    test::store_marker(data_, test::selection_marker());
    // The content does not matter for these three files; the tests only look at whether they are
    // still there.
    put(data_ / kRendererRequestFile, "{}");
    put(data_ / "graphics-renderer-request.bak", "{}");
    put(data_ / kRendererNoticeFile, "{}");
    const std::string probe = R"({"schemaVersion":1,"calibrationVersion":11,"clientKey":"0123456789abcdef",)"
                              R"("environmentKey":")" +
                              std::string(64, 'e') + "\"}";
    // The script stands in for the real probe: it copies the prepared report and exits with 0, so
    // the key read back is known in advance.
    script("when probe * * * * do copy " + prepared("probe.json", probe) + " | exit 0\n");
  }
  // The request names build-1 and also gets a backup, so the tests can see that both files are
  // removed.
  void request(const std::string& reason, uint32_t schema = 1) {
    const std::string text = R"({"schemaVersion":)" + std::to_string(schema) +
                             R"(,"requestedByBuild":"build-1","requestedAtUnixMs":5,"reason":")" + reason + "\"}";
    put(data_ / kRecalibrationRequestFile, text);
    put(data_ / "graphics-recalibration-request.bak", text);
  }
  base::Result<RecalibrationRequestOutcome> consume() {
    // With all packages absent, the printed list is the shortest one, "DX12, Vulkan e OpenGL".
    return consume_recalibration_request(app_, data_, build_, EnginePackageFlags{});
  }
};

TEST_F(RecalibrationStepTest, HonouredRequestOfAnotherBuild) {
  request("user-settings");
  testing::internal::CaptureStderr();
  auto outcome = consume();
  // The whole text is compared, which also fixes the order: the reader's start line comes before
  // the line about the engines.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string(kRecalibrationStartLine) +
                "a selecao anterior foi removida; DX12, Vulkan e OpenGL serao medidos novamente\n");
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->requested);
  ASSERT_TRUE(outcome->key.has_value());
  EXPECT_EQ(outcome->key->clientKey, "0123456789abcdef");
  EXPECT_EQ(starts().size(), 1u);
  // The marker and both request files are removed by the reader, the renderer files by the step
  // itself.
  for (std::string_view gone :
       {"graphics-setup.json", "graphics-recalibration-request.json", "graphics-recalibration-request.bak",
        "graphics-renderer-request.json", "graphics-renderer-request.bak", "graphics-renderer-notice.json"})
    EXPECT_FALSE(present(data_ / gone)) << gone;
}

TEST_F(RecalibrationStepTest, DiscardedOrIgnoredRequestsLeaveTheSelection) {
  // Each pair spoils one thing: the first reason lacks its final letter, the second has the right
  // reason but schema 2.
  for (auto [reason, schema] : {std::pair{"user-setting", 1u}, std::pair{"user-settings", 2u}}) {
    SCOPED_TRACE(reason);
    request(reason, schema);
    testing::internal::CaptureStderr();
    auto outcome = consume();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kRecalibrationInvalidLine);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->requested);
    EXPECT_FALSE(present(data_ / kRecalibrationRequestFile));
    EXPECT_FALSE(present(data_ / "graphics-recalibration-request.bak"));
  }
  // A folder of that name is no request.
  ASSERT_TRUE(platform::create_directories(data_ / kRecalibrationRequestFile).has_value());
  testing::internal::CaptureStderr();
  auto outcome = consume();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->requested);
  EXPECT_TRUE(present(data_ / kRecalibrationRequestFile));

  // Checked once for the three attempts above: none of them may start a probe or touch the
  // selection and the renderer files.
  EXPECT_TRUE(starts().empty());
  EXPECT_TRUE(present(data_ / kSetupMarkerFile));
  EXPECT_TRUE(present(data_ / kRendererRequestFile));
  EXPECT_TRUE(present(data_ / kRendererNoticeFile));
}

TEST_F(RecalibrationStepTest, AnUndeletableRequestOrNoticeEndsThePreparation) {
  for (std::string_view file : {"graphics-renderer-request.json", "graphics-renderer-notice.json"}) {
    SCOPED_TRACE(file);
    // Written anew on each pass, because the reader deletes the request before the refused removal
    // is reached. On the first pass the notice is not reached either, so it is still there for the
    // second.
    request("user-settings");
    testing::internal::CaptureStderr();
    {
      // Lives only in this block, so the refusal is lifted before the next pass.
      faults::ScopedFaultHook hook(refuse(faults::FaultPoint::remove, std::string(file)));
      auto outcome = consume();
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().os_kind(), base::OsErrorKind::access_denied);
    }
    // Only the start line: the line about the engines is printed after both removals have
    // succeeded.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kRecalibrationStartLine);
    EXPECT_TRUE(present(data_ / file));
    EXPECT_TRUE(starts().empty());
  }
}

}  // namespace
}  // namespace norva::launcher
