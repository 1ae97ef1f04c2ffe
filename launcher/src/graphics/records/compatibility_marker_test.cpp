/*
 * Covers both directions of the compatibility marker: which stored markers give a boot profile
 * under each schema, and the exact JSON the writer leaves on disk. Most checks build a marker in
 * memory with marker, change one thing and pass it to boot. The last test goes through the parser
 * and a real folder, where a written profile must read back equal.
 */
#include "launcher/src/graphics/records/compatibility_marker.h"

#include <gtest/gtest.h>

#include "base/files/file_io.h"
#include "launcher/src/graphics/model/graphics_feature.h"
#include "launcher/src/graphics/records/record_store.h"
#include "platform/fs.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

using F = GraphicsFeature;

// Vulkan and 2 samples differ from the fallbacks, dx12 and 1, so a result shows whether the
// marker's value or the fallback was used.
GraphicsCompatibilityMarker marker(uint32_t schema, std::string backend = "vulkan", uint32_t aa = 2) {
  return {schema, "B", backend, {}, false, aa, "luid-1", "discrete"};
}

// Asks for build "B", the one marker writes, so a refusal seen through this helper comes from
// another rule.
std::optional<GraphicsBootProfile> boot(const GraphicsCompatibilityMarker& m) {
  return boot_profile_from_compatibility_marker(m, "B");
}

TEST(CompatibilityMarkerTest, SchemaTable) {
  // Must name each feature there is: the schema 1 profile disables them by code, and a feature
  // added later makes this comparison fail until it is listed.
  const std::set<F> all = {F::multisampling, F::gpu_timer, F::max_fps, F::fullscreen};
  EXPECT_EQ(boot(marker(0)), std::nullopt);
  auto safe = boot(marker(1));
  ASSERT_TRUE(safe);
  EXPECT_EQ(safe->backend, kBackendDx12);
  EXPECT_EQ(safe->aaSamples, 1u);
  EXPECT_EQ(safe->disabledFeatures, all);
  EXPECT_FALSE(safe->adapterSelector || safe->adapterKind || safe->software);
  // The same marker content goes through each schema. Its backend counts from 4 on and its adapter
  // from 7 on; before that both are ignored, not refused.
  struct Case {
    uint32_t schema;
    GraphicsBackend backend;
    bool adapter;
  } cases[] = {{2, kBackendDx12, false},   {3, kBackendDx12, false},   {4, kBackendVulkan, false},
               {5, kBackendVulkan, false}, {6, kBackendVulkan, false}, {7, kBackendVulkan, true},
               {8, kBackendVulkan, true}};
  for (const auto& c : cases) {
    auto profile = boot(marker(c.schema));
    ASSERT_TRUE(profile) << c.schema;
    EXPECT_EQ(profile->backend, c.backend) << c.schema;
    EXPECT_EQ(profile->aaSamples, 2u);
    EXPECT_EQ(profile->adapterSelector.has_value(), c.adapter) << c.schema;
  }
  // One above the newest schema, so a marker of a later form is refused, not read in part.
  EXPECT_EQ(boot(marker(9)), std::nullopt);
  // Antialiasing outside 1, 2, 4: 1 up to schema 4, none from 5.
  EXPECT_EQ(boot(marker(4, "vulkan", 3))->aaSamples, 1u);
  EXPECT_EQ(boot(marker(4, "vulkan", 0))->aaSamples, 1u);
  EXPECT_EQ(boot(marker(5, "vulkan", 3)), std::nullopt);
  // Backend names are matched with exact case.
  EXPECT_EQ(boot(marker(4, "Vulkan")), std::nullopt);
  EXPECT_EQ(boot_profile_from_compatibility_marker(marker(8), "A"), std::nullopt);
}

TEST(CompatibilityMarkerTest, FeaturesAdapterAndSoftwareRules) {
  auto m = marker(8);
  // The list may repeat a name, since it ends up in a set; a wrong capital below is an unknown
  // name and refuses the marker.
  m.disabledFeatures = {"max-fps", "max-fps"};
  EXPECT_EQ(boot(m)->disabledFeatures, std::set<F>{F::max_fps});
  m.disabledFeatures = {"Max-fps"};
  EXPECT_EQ(boot(m), std::nullopt);
  // Each change breaks one adapter rule. Removing only the selector leaves the kind behind, so it
  // does not pass as the form without an adapter.
  for (auto change : std::initializer_list<void (*)(GraphicsCompatibilityMarker&)>{
           [](auto& x) { x.adapterSelector.reset(); }, [](auto& x) { x.adapterSelector = std::string(161, 'a'); },
           [](auto& x) { x.adapterSelector = "a b"; }, [](auto& x) { x.adapterSelector = "a/b"; },
           [](auto& x) { x.adapterKind = "gpu"; }}) {
    auto bad = marker(8);
    change(bad);
    EXPECT_EQ(boot(bad), std::nullopt);
    bad.softwareRenderer = true;  // a software marker keeps whatever it holds
    // Needed because marker names vulkan, which a software marker may not use; without this line
    // the backend rule would refuse it.
    bad.backend = "native-direct2d";
    EXPECT_TRUE(boot(bad));
  }
  // Neither selector nor kind: the profile of a boot without adapter, in the launcher's own form only.
  auto no_adapter = marker(8);
  no_adapter.adapterSelector.reset();
  no_adapter.adapterKind.reset();
  ASSERT_TRUE(boot(no_adapter));
  EXPECT_FALSE(boot(no_adapter)->adapterSelector || boot(no_adapter)->adapterKind);
  // The same two absent fields at schema 7 are refused, as only schema 8 knows a boot without an
  // adapter.
  no_adapter.schemaVersion = 7;
  EXPECT_EQ(boot(no_adapter), std::nullopt);
  auto cpu = marker(8);
  cpu.adapterKind = "cpu";
  EXPECT_TRUE(boot(cpu));
  // Schema 6 does not read the selector, so a malformed one neither refuses the marker nor reaches
  // the profile.
  auto old = marker(6);
  old.adapterSelector = "a b";
  EXPECT_FALSE(boot(old)->adapterSelector);
  auto software = marker(8);
  software.softwareRenderer = true;
  EXPECT_EQ(boot(software), std::nullopt);  // vulkan cannot run on the software adapter
}

TEST(CompatibilityMarkerTest, ParsingAndWriting) {
  // The short array gives only the two required fields; the rest take their defaults.
  EXPECT_EQ(parse_compatibility_marker(R"([8,"B"])"),
            (GraphicsCompatibilityMarker{8, "B", std::nullopt, {}, false, 0, std::nullopt, std::nullopt}));
  // A null backend parses as none, and the refusal comes later, from the rule that schema 4 and up
  // need a name.
  EXPECT_EQ(boot(*parse_compatibility_marker(R"({"schemaVersion":8,"buildId":"B","backend":null})")), std::nullopt);
  EXPECT_FALSE(parse_compatibility_marker(R"({"schemaVersion":8,"buildId":"B","x":1})"));
  EXPECT_FALSE(parse_compatibility_marker(R"({"schemaVersion":8,"buildId":"B","buildId":"B"})"));

  platform::test::TempDir dir;
  GraphicsBootProfile profile;
  profile.backend = kBackendDx11;
  // Given in reverse; the file must show them in feature-code order.
  profile.disabledFeatures = {F::fullscreen, F::multisampling};
  ASSERT_TRUE(write_compatibility_marker(dir.path(), "B", profile).has_value());
  auto path = dir / std::string(kCompatibilityMarkerFile);
  EXPECT_EQ(base::read_file_capped(path, 4096).value(),
            R"({"schemaVersion":8,"buildId":"B","backend":"dx11","disabledFeatures":["multisampling","fullscreen"],)"
            R"("softwareRenderer":false,"antialiasingSamples":1})");
  EXPECT_FALSE(platform::symlink_status(backup_sibling(path)).has_value());
  // What the launcher wrote for a boot that named no adapter reads back as that boot's profile.
  EXPECT_EQ(read_boot_compatibility_marker(dir.path(), "B"), profile);
  profile.adapterSelector = "luid-1";
  profile.adapterKind = "discrete";
  profile.disabledFeatures.clear();
  ASSERT_TRUE(write_compatibility_marker(dir.path(), "B", profile).has_value());
  EXPECT_EQ(read_boot_compatibility_marker(dir.path(), "B"), profile);
  EXPECT_EQ(read_boot_compatibility_marker(dir.path(), "A"), std::nullopt);
  // An empty feature list is written as [], unlike the adapter keys, which are left out when
  // unset.
  EXPECT_NE(base::read_file_capped(path, 4096).value().find(R"("disabledFeatures":[])"), std::string::npos);
}

}  // namespace
}  // namespace norva::launcher
