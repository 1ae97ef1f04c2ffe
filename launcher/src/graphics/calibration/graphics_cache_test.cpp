/*
 * Drives probe_graphics_compatibility with a scripted client that copies a prepared record to the
 * probe path and then exits or hangs. The tests cover which records and exit codes yield a key,
 * the time limit, how engine files enter the selection key, and the failures that must give no
 * key. Where a selection key is expected, the digest is rebuilt here independently, so a change to
 * its definition must be made in both places.
 */
#include "launcher/src/graphics/calibration/graphics_cache.h"

#include <gtest/gtest.h>

#include "base/crypto/crypto.h"
#include "launcher/src/graphics/calibration/worker_test_support.h"
#include "launcher/src/graphics/records/compatibility_key.h"
#include "platform/fault_injection.h"
#include "platform/file.h"

namespace norva::launcher {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kClientKey = "0123456789abcdef";
const std::string kEnvironmentKey(64, 'e');

std::string probe_json(const std::string& client, const std::string& environment) {
  return R"({"schemaVersion":1,"calibrationVersion":11,"clientKey":")" + client + R"(","environmentKey":")" +
         environment + R"("})";
}

// The digest as the key's definition gives it, over the package's engine files.
std::string expected_selection(const std::map<std::string, std::string>& present) {
  // Each name is hashed before its content, in this fixed order. A missing file adds the word
  // "absent" instead of bytes, so the digest has input for all four names, and only the first 16
  // hex digits are kept.
  base::Sha256 hasher;
  hasher.update(kSelectionDigestTag);
  for (std::string_view name : {"angle-d3d11/av_libGLESv2.dll", "skia-gpu/msvcp140.dll", "skia-gpu/vcruntime140.dll",
                                "skia-gpu/vcruntime140_1.dll"}) {
    hasher.update(name);
    auto found = present.find(std::string(name));
    hasher.update(found == present.end() ? std::string_view("absent") : std::string_view(found->second));
  }
  return base::to_hex(hasher.finish()).substr(0, 16);
}

class ProbeTest : public test::WorkerFixture {
 protected:
  std::optional<Key> probe() { return probe_graphics_compatibility(app_, data_, build_); }
  fs::path probe_path() const { return data_ / "graphics-compatibility-probe.json"; }
  // Replacing the default ending with "exit 1" or "hang" still leaves a written record, so a
  // missing key then comes from how the process ended and not from a missing file.
  void probe_writes(const std::string& content, const std::string& then = "exit 0") {
    script("when probe * * * * do copy " + prepared("probe.json", content) + " | " + then + "\n");
  }
};

TEST_F(ProbeTest, ProbeRecordDecidesTheKey) {
  const std::string valid = probe_json(kClientKey, kEnvironmentKey);
  // The valid record is 158 bytes, so 866 trailing spaces bring it to exactly 1024. One more space
  // makes the over-cap case.
  std::string at_cap = valid + std::string(1024 - valid.size(), ' ');
  struct Case {
    std::string name, content, then;
    bool key;
    std::string client = kClientKey;
  };
  // Most rows change one thing about the valid record. An upper-case client key is accepted and
  // kept as written, the array form with the same four values in order is accepted, while a
  // 63-character environment key or an extra field is rejected.
  const Case cases[] = {
      {"valid", valid, "exit 0", true},
      {"upper-case-client", probe_json("0123456789ABCDEF", kEnvironmentKey), "exit 0", true, "0123456789ABCDEF"},
      {"exit-1", valid, "exit 1", false},
      {"at-cap", at_cap, "exit 0", true},
      {"over-cap", at_cap + " ", "exit 0", false},
      {"short-environment", probe_json(kClientKey, std::string(63, 'e')), "exit 0", false},
      {"array-form", R"([1,11,")" + kClientKey + R"(",")" + kEnvironmentKey + R"("])", "exit 0", true},
      {"unknown-key",
       R"({"schemaVersion":1,"calibrationVersion":11,"clientKey":")" + kClientKey + R"(","environmentKey":")" +
           kEnvironmentKey + R"(","x":1})",
       "exit 0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    probe_writes(c.content, c.then);
    auto key = probe();
    ASSERT_EQ(key.has_value(), c.key);
    // Checked before the loop moves on, so rejected records and failed exits must also leave no
    // probe file behind.
    std::error_code ec;
    EXPECT_FALSE(fs::exists(probe_path(), ec));
    if (!key) continue;
    EXPECT_EQ(key->schemaVersion, 1u);
    EXPECT_EQ(key->calibrationVersion, 11u);
    EXPECT_EQ(key->clientKey, c.client);
    EXPECT_EQ(key->environmentKey, kEnvironmentKey);
    EXPECT_EQ(key->selectionKey, expected_selection({}));
    EXPECT_EQ(key->backendMask, 1 | 8 | 16);  // dx12, vulkan and gl need no engine package
  }
}

TEST_F(ProbeTest, HangingProbeIsGivenFiveSeconds) {
  // The record itself is valid and is written before the hang, so only the expired wait can
  // explain the missing key.
  probe_writes(probe_json(kClientKey, kEnvironmentKey), "hang");
  base::ScopedTestClock clock;
  const auto began = base::monotonic_now();
  EXPECT_FALSE(probe());
  const auto took = base::monotonic_now() - began;
  EXPECT_GE(took, 5s);
  // The wait looks at the clock between 20 ms pauses, so it may overshoot five seconds by about
  // one pause; 100 ms leaves room for that.
  EXPECT_LT(took, 5s + 100ms);
  std::error_code ec;
  EXPECT_FALSE(fs::exists(probe_path(), ec));
}

TEST_F(ProbeTest, SelectionKeyHashesThePackagesEngineFiles) {
  probe_writes(probe_json(kClientKey, kEnvironmentKey));
  // Two of the four hashed files are present and two are missing, so one digest covers both the
  // content and the "absent" input.
  const std::map<std::string, std::string> files = {{"angle-d3d11/av_libGLESv2.dll", "angle bytes"},
                                                    {"skia-gpu/vcruntime140.dll", std::string(200'000, 'v')}};
  for (const auto& [name, content] : files) test::write_file(app_, build_.relativeDir + "/" + name, content);
  // The runtime copy's files do not count.
  test::write_file(app_, "runtime/angle-d3d11/av_libGLESv2.dll", "other bytes");
  auto key = probe();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->selectionKey, expected_selection(files));

  // Another build with the same engine files has the same key.
  const InstalledBuild other{"1.2.4", "build-8", "versions/build-8", "Tovrel.exe"};
  test::write_file(app_, other.relativeDir + "/Tovrel.exe", "client");
  for (const auto& [name, content] : files) test::write_file(app_, other.relativeDir + "/" + name, content);
  test::write_file(app_, "runtime/.norva-runtime.json", write_runtime_receipt({1, other}).value());
  auto same = probe_graphics_compatibility(app_, data_, other);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->selectionKey, key->selectionKey);
}

TEST_F(ProbeTest, EngineFileThatCannotBeHashedGivesNoKey) {
  probe_writes(probe_json(kClientKey, kEnvironmentKey));
  const fs::path engine = app_ / "versions" / "build-7" / "skia-gpu" / "msvcp140.dll";
  test::write_file(app_, build_.relativeDir + "/skia-gpu/msvcp140.dll", "");
  // The limit is 64 MiB, or 67,108,864 bytes: one byte more gives no key, the exact size does.
  // Resizing the file avoids building that much content in memory.
  fs::resize_file(engine, 67'108'865);
  EXPECT_FALSE(probe());
  fs::resize_file(engine, 67'108'864);
  EXPECT_TRUE(probe());
#ifdef _WIN32
  // Opened without any sharing, the file cannot be read by the probe code while this handle lives,
  // so hashing fails although the size is allowed.
  auto held = platform::File::open(engine, {.share_read = false, .share_write = false, .share_delete = false});
  ASSERT_TRUE(held);
  EXPECT_FALSE(probe());
#endif
}

TEST_F(ProbeTest, OldProbeThatCannotBeRemovedGivesNoKeyAndNoStart) {
  probe_writes(probe_json(kClientKey, kEnvironmentKey));
  // The leftover record is valid on purpose: were it read, or were the client started, a key could
  // come back and the test would notice.
  test::write_file(data_, "graphics-compatibility-probe.json", probe_json(kClientKey, kEnvironmentKey));
#ifdef _WIN32
  auto held = platform::File::open(probe_path(), {.share_read = false, .share_write = false, .share_delete = false});
  ASSERT_TRUE(held);
#else
  platform::faults::ScopedFaultHook refuse(platform::faults::fail_at(
      platform::faults::FaultPoint::remove, probe_path(), {13, base::OsErrorKind::access_denied, "Permission denied"}));
#endif
  EXPECT_FALSE(probe());
  // No key alone would not show where the probe stopped; the empty start list proves that it gave
  // up before launching the client.
  EXPECT_TRUE(starts().empty());
}

}  // namespace
}  // namespace norva::launcher
