/*
 * Checks what makes a compatibility key valid, how the digest follows the contents of the runtime
 * folder, and how a probe file becomes a key. valid_key and probe_text give accepted baselines,
 * and the failing cases depart from them in one respect, so a failure points at one rule. The
 * tests that use files work in a TempDir of their own and fill it through put. Expected digests
 * are fixed text, so a change in what is hashed, or in its order, shows up here.
 */
#include "launcher/src/graphics/records/compatibility_key.h"

#include <gtest/gtest.h>

#include "base/files/file_io.h"
#include "base/json/record.h"
#include "platform/fs.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

using platform::test::TempDir;

// A failed ASSERT returns from this helper only; the calling test runs on without the file, so
// look at the first failure reported.
void put(const std::filesystem::path& path, std::string_view text) {
  ASSERT_TRUE(platform::create_directories(path.parent_path()).has_value());
  ASSERT_TRUE(base::replace_file_atomically(path, text).has_value());
}

// Upper case on purpose of the rules: both cases of hex digits are valid in a client key, and the
// probe's spelling is carried into the key unchanged.
const std::string kClient = "0123456789ABCDEF";
const std::string kEnvironment(64, 'a');

std::string probe_text(uint32_t schema = 1, uint32_t calibration = 11, std::string client = kClient,
                       std::string environment = kEnvironment) {
  return json::to_json(Probe{schema, calibration, client, environment}).value();
}

// Filled by position: schema, calibration, client key, selection key, environment key, backend
// mask. A field moved in Key would shift these values.
Key valid_key() { return {1, 11, kClient, "0123456789abcdef", kEnvironment, 1}; }

TEST(CompatibilityKeyTest, Validity) {
  struct Case {
    // A lambda without captures converts to this plain function pointer, so a change must not
    // capture. The limits are met exactly: 1023 sets the ten bits 0 to 9, while 1024 is bit 10
    // alone. The two-byte letter at the end of the selection key keeps it at 16 bytes, so only the
    // digit check can refuse it.
    void (*change)(Key&);
    bool valid;
  } cases[] = {
      {[](Key&) {}, true},
      {[](Key& k) { k.schemaVersion = 2; }, false},
      {[](Key& k) { k.calibrationVersion = 10; }, false},
      {[](Key& k) { k.clientKey = "0123456789abcdeg"; }, false},
      {[](Key& k) { k.clientKey = "0123456789abcde"; }, false},
      {[](Key& k) { k.selectionKey = "0123456789abcd\xc3\xa9"; }, false},
      {[](Key& k) { k.environmentKey += "a"; }, false},
      {[](Key& k) { k.backendMask = 0; }, false},
      {[](Key& k) { k.backendMask = 1024; }, false},
      {[](Key& k) { k.backendMask = 1023; }, true},
  };
  for (const auto& c : cases) {
    Key key = valid_key();
    c.change(key);
    EXPECT_EQ(is_valid_compatibility_key(key), c.valid) << json::to_json(key).value();
  }
  // Both keys are valid and differ only in letter case, yet they do not match: the comparison
  // folds nothing.
  Key lower = valid_key();
  lower.clientKey = "0123456789abcdef";
  EXPECT_FALSE(same_compatibility_key(valid_key(), lower));
}

TEST(CompatibilityKeyTest, ReadingTheKeyInsideARecord) {
  // Reading checks shape and number range, not validity: "a" is no valid client key but is read.
  // 65536 is one more than a uint16_t holds and must fail instead of wrapping to 0.
  EXPECT_TRUE(json::read_record<Key>(R"([1,11,"a","b","c",1])").has_value());
  EXPECT_FALSE(json::read_record<Key>(R"([1,11,"a","b","c"])").has_value());
  EXPECT_FALSE(json::read_record<Key>(R"([1,11,"a","b","c",1,2])").has_value());
  EXPECT_FALSE(json::read_record<Key>(R"([1,11,"a","b","c",65536])").has_value());
  EXPECT_FALSE(json::read_record<Key>(R"({})").has_value());
  auto back = json::read_record<Key>(json::to_json(valid_key()).value());
  EXPECT_EQ(back, valid_key());
}

// Digests from python's hashlib over the same fixture files.
TEST(CompatibilityKeyTest, SelectionDigestMatchesTheOracle) {
  TempDir dir;
  EXPECT_EQ(selection_digest(dir.path()), "b020f66afda5f41a");
  put(dir.path() / "angle-d3d11/av_libGLESv2.dll", "abc");
  EXPECT_EQ(selection_digest(dir.path()), "229b62172fd6b31c");
  std::string big(70000, '\0');
  // The bytes repeat every 251 places, which divides no power-of-two buffer size, so blocks hashed
  // twice or out of order would give another digest.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7 + 3) % 251);
  put(dir.path() / "angle-d3d11/av_libGLESv2.dll", big);
  // An empty file is present and so differs from a missing one, which is hashed as "absent".
  put(dir.path() / "skia-gpu/msvcp140.dll", "");
  put(dir.path() / "skia-gpu/vcruntime140.dll", "x");
  // The explicit length keeps the leading zero byte; without it the text would end there and be
  // empty.
  put(dir.path() / "skia-gpu/vcruntime140_1.dll", std::string("\0\xff", 2));
  EXPECT_EQ(selection_digest(dir.path()), "b69163d87700bcde");
}

TEST(CompatibilityKeyTest, RuntimeFilesUpTo64MiB) {
  TempDir dir;
  auto file = dir.path() / "angle-d3d11/av_libGLESv2.dll";
  put(file, "");
  // Growing the file by resizing fills it with zero bytes. Exactly 67,108,864 bytes still give a
  // digest; one byte more gives none.
  std::filesystem::resize_file(file, kMaxRuntimeFileBytes);
  EXPECT_EQ(selection_digest(dir.path()), "95dff00c6057ca3a");
  std::filesystem::resize_file(file, kMaxRuntimeFileBytes + 1);
  EXPECT_EQ(selection_digest(dir.path()), std::nullopt);
  // A folder where a file belongs exists but cannot be read: no key.
  std::filesystem::remove(file);
  ASSERT_TRUE(platform::create_directories(file).has_value());
  EXPECT_EQ(selection_digest(dir.path()), std::nullopt);
}

TEST(CompatibilityKeyTest, MaskFromThePackages) {
  // With no package complete the mask is 25, that is 16 + 8 + 1, so three backends need none of
  // them. With the three flags set, the ten bits are on.
  EXPECT_EQ(backend_mask_for_packages({}), 25);
  EXPECT_EQ(backend_mask_for_packages({.angle = true, .native_d3d11 = true, .skia_gpu = true}), 1023);
}

TEST(CompatibilityKeyTest, KeyFromAProbe) {
  TempDir dir;
  auto probe = dir.path() / "graphics-compatibility-probe.json";
  auto runtime = dir.path() / "runtime";
  put(probe, probe_text());
  // The runtime folder is never created. That is no failure: its four files count as absent, which
  // gives the same digest as an empty folder.
  auto key = compatibility_key_from_probe(probe, runtime, {});
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->clientKey, kClient);
  EXPECT_EQ(key->selectionKey, "b020f66afda5f41a");
  EXPECT_EQ(key->backendMask, 25);
  EXPECT_TRUE(is_valid_compatibility_key(*key));

  std::string padded = probe_text();
  // Trailing spaces leave the JSON valid, so only the size decides: 1024 bytes pass and 1025 do
  // not.
  padded += std::string(kMaxProbeBytes - padded.size(), ' ');
  put(probe, padded);
  EXPECT_TRUE(compatibility_key_from_probe(probe, runtime, {}).has_value());
  put(probe, padded + " ");
  EXPECT_FALSE(compatibility_key_from_probe(probe, runtime, {}).has_value());

  for (const std::string& bad : {probe_text(2), probe_text(1, 10), probe_text(1, 11, "0123456789abcde"),
                                 probe_text(1, 11, kClient, std::string(63, 'a')), probe_text() + "x",
                                 R"({"schemaVersion":1,"calibrationVersion":11,"clientKey":"0123456789abcdef",)"
                                 R"("environmentKey":")" +
                                     kEnvironment + R"(","x":1})"}) {
    put(probe, bad);
    EXPECT_FALSE(compatibility_key_from_probe(probe, runtime, {}).has_value()) << bad;
  }
  std::filesystem::remove(probe);
  EXPECT_FALSE(compatibility_key_from_probe(probe, runtime, {}).has_value());
}

}  // namespace
}  // namespace norva::launcher
