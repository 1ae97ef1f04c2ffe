/*
 * Checks the mirror derivation against a fixed two-host layout, so most expectations do not depend
 * on the build's configuration. A helper fills in an artifact whose digest and default build id
 * agree with the sample addresses, and the tests then vary the address, the build id, the size or
 * the digest. The last test looks at the compiled layout instead.
 */
#include "launcher/src/install/artifact_mirror.h"

#include <gtest/gtest.h>

#include "norva/build_config.h"

namespace norva::launcher {
namespace {

const MirrorLayout kLayout{{"cdn.one.test", "cdn.two.test"}, "https://code.test/owner/norva-downloads/releases/download"};
// The 16 digits 0123456789abcdef four times over, so its prefix equals the digest folder in the
// sample addresses.
constexpr const char* kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

UpdateArtifact artifact(std::string url, std::string build_id = "b1", uint64_t size = 1000) {
  return UpdateArtifact{"1.2.3", std::move(build_id), std::move(url), kSha, size};
}

TEST(ArtifactMirrorTest, CdnLayoutMapsToTheComponentAsset) {
  const UpdateArtifact primary = artifact("https://cdn.one.test/norva/client/b1/0123456789abcdef/Quillet%20(x64).zip");
  auto mirror = derive_mirror_artifact(primary, kLayout);
  ASSERT_TRUE(mirror);
  EXPECT_EQ(mirror->url,
            "https://code.test/owner/norva-downloads/releases/download/client-b1-0123456789abcdef/Norva-client.zip");
  // Comparing a whole copy with just the address replaced proves that the digest, size, version
  // and build id pass through unchanged.
  UpdateArtifact expected = primary;
  expected.url = mirror->url;
  EXPECT_EQ(*mirror, expected);

  // Covers the second host and the other accepted component, and shows that the source name
  // "l.zip" does not reach the mirror address.
  auto launcher = derive_mirror_artifact(artifact("https://cdn.two.test/norva/launcher/b1/0123456789abcdef/l.zip"), kLayout);
  ASSERT_TRUE(launcher);
  EXPECT_TRUE(launcher->url.ends_with("/launcher-b1-0123456789abcdef/Norva-launcher.zip"));
}

TEST(ArtifactMirrorTest, AddressesOutsideTheLayoutHaveNoMirror) {
  const std::string tail = "/norva/client/b1/0123456789abcdef/p.zip";
  struct Case {
    std::string url;
    bool mirrored;
  };
  // The default port and the upper-case host pass because the parsed URL no longer shows either,
  // while port 8443 remains visible and is refused. In the last escaped names, "%C3" decodes to
  // 195, past ASCII, and "%2F" decodes to a slash, which a file name may not hold.
  const Case cases[] = {
      {"https://cdn.one.test:443" + tail, true},
      {"https://CDN.ONE.TEST" + tail, true},
      {"https://cdn.one.test/norva/client/b%2B1/0123456789abcdef/p.zip", false},  // b+1 is not the build id
      {"https://cdn.one.test:8443" + tail, false},
      {"https://cdn.one.test" + tail + "?", false},
      {"https://cdn.one.test" + tail + "#", false},
      {"https://cdn.one.test" + tail + "/", false},
      {"https://user@cdn.one.test" + tail, false},
      {"https://:pw@cdn.one.test" + tail, false},
      {"http://cdn.one.test" + tail, false},
      {"https://cdn.three.test" + tail, false},
      {"https://cdn.one.test/norva/client/b1/0123456789abcdef/p.ZIP", false},
      {"https://cdn.one.test/norva/client/b1/0123456789ABCDEF/p.zip", false},
      {"https://cdn.one.test/norva/client/b1/0123456789abcde/p.zip", false},
      {"https://cdn.one.test/norva/server/b1/0123456789abcdef/p.zip", false},
      {"https://cdn.one.test/Norva/client/b1/0123456789abcdef/p.zip", false},
      {"https://cdn.one.test/norva/client/b1/0123456789abcdef/.zip", false},
      {"https://cdn.one.test/norva/client/b1/0123456789abcdef/_p.zip", false},
      {"https://cdn.one.test/norva/client/b1/0123456789abcdef/p%zz.zip", false},
      {"https://cdn.one.test/norva/client/b1/0123456789abcdef/p%C3%A9.zip", false},
      {"https://cdn.one.test/norva/client/b1/0123456789abcdef/p%2Fq.zip", false},
      {"not a url", false},
  };
  for (const Case& c : cases) {
    // The address is printed on failure, since the rows have no other name.
    EXPECT_EQ(derive_mirror_artifact(artifact(c.url), kLayout).has_value(), c.mirrored) << c.url;
  }
}

TEST(ArtifactMirrorTest, BuildIdDigestAndSizeMustAgree) {
  // An escaped allowed character is decoded before the comparison.
  auto escaped = derive_mirror_artifact(
      artifact("https://cdn.one.test/norva/client/b%2B1/0123456789abcdef/p.zip", "b+1"), kLayout);
  ASSERT_TRUE(escaped);
  EXPECT_TRUE(escaped->url.ends_with("/client-b+1-0123456789abcdef/Norva-client.zip"));

  const std::string url = "https://cdn.one.test/norva/client/b1/0123456789abcdef/p.zip";
  // The largest accepted size is inclusive: 2147483647 passes and one byte more does not. Zero
  // falls below the minimum of 1.
  EXPECT_TRUE(derive_mirror_artifact(artifact(url, "b1", 2147483647), kLayout));
  EXPECT_FALSE(derive_mirror_artifact(artifact(url, "b1", 2147483648), kLayout));
  EXPECT_FALSE(derive_mirror_artifact(artifact(url, "b1", 0), kLayout));
  EXPECT_FALSE(derive_mirror_artifact(artifact(url, "b2"), kLayout));
  // Path and artifact agree on "-b" here, so it is the build id's shape that refuses it: the first
  // character must be a letter or digit.
  EXPECT_FALSE(derive_mirror_artifact(
      artifact("https://cdn.one.test/norva/client/-b/0123456789abcdef/p.zip", "-b"), kLayout));

  // The digest is lowered before its prefix is compared with the lower-case folder, so upper case
  // passes. Dropping one digit leaves 63 and fails the length check.
  UpdateArtifact upper = artifact(url);
  upper.sha256 = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  EXPECT_TRUE(derive_mirror_artifact(upper, kLayout));
  upper.sha256.pop_back();
  EXPECT_FALSE(derive_mirror_artifact(upper, kLayout));
}

TEST(ArtifactMirrorTest, BuildLayoutCoversTheConfiguredCdn) {
  const MirrorLayout& layout = artifact_mirror_layout();
  ASSERT_EQ(layout.cdnHosts.size(), 2u);
  EXPECT_EQ(layout.cdnHosts[0], config::kCdnHost);
  EXPECT_TRUE(layout.mirrorBase.starts_with("https://"));
  // The derivation adds its own slash after the base, so the base must end without one.
  EXPECT_TRUE(layout.mirrorBase.ends_with("/norva-downloads/releases/download"));
}

}  // namespace
}  // namespace norva::launcher
