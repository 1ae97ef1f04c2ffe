// The backend, feature and adapter-kind vocabularies, profile keys, the text
// rules and the package filters.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "launcher/src/graphics/model/adapter_selector.h"
#include "launcher/src/graphics/model/available_profiles.h"
#include "launcher/src/graphics/model/graphics_backend.h"
#include "launcher/src/graphics/model/graphics_feature.h"
#include "launcher/src/graphics/model/graphics_text.h"
#include "launcher/src/graphics/model/orderings.h"
#include "launcher/src/graphics/model/profile_key.h"

namespace norva::launcher {
namespace {

// Pins the whole backend table: each code's name, preference rank, engine number and package, with
// the reverse lookups from name and engine number.
TEST(GraphicsBackendTable, EveryRow) {
  struct Row {
    std::string_view name;
    uint8_t rank, engine;
    std::string_view package;
  };
  // A row's position is its backend code, so rows must not be reordered: "native-d3d11" is code 3
  // though its rank is 1. In each row the engine number is the rank plus one. An empty package
  // marks a backend that needs none.
  constexpr std::array<Row, 10> kRows = {{
      {"dx12", 0, 1, ""},
      {"vulkan", 3, 4, ""},
      {"gl", 4, 5, ""},
      {"native-d3d11", 1, 2, "norva-native-d3d11-v1"},
      {"native-direct2d", 2, 3, "norva-native-d3d11-v1"},
      {"native-skia-gpu", 9, 10, "norva-skia-gpu-v1"},
      {"dx11", 5, 6, "norva-angle-d3d11-v1"},
      {"dx11-efficient", 6, 7, "norva-angle-d3d11-v1"},
      {"dx11-fl10_1", 7, 8, "norva-angle-d3d11-v1"},
      {"dx11-fl10_0", 8, 9, "norva-angle-d3d11-v1"},
  }};
  for (GraphicsBackend code = 0; code < kRows.size(); ++code) {
    const Row& row = kRows[code];
    // Adds the backend name to a failure message, which would otherwise show only the values
    // compared.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(backend_name(code), row.name);
    EXPECT_EQ(parse_backend_name(row.name), code);
    EXPECT_EQ(backend_preference_rank(code), row.rank);
    EXPECT_EQ(backend_engine_number(code), row.engine);
    EXPECT_EQ(backend_of_engine_number(row.engine), code);
    EXPECT_EQ(engine_package_name(backend_engine_package(code)), row.package);
  }
  EXPECT_EQ(backend_name(kBackendNone), "");
  EXPECT_FALSE(backend_preference_rank(kBackendNone));
  EXPECT_FALSE(backend_engine_number(kBackendNone));
  // Engine numbers run from 1 to 10, so 0 and 11 are the nearest values on either side that must
  // find no backend.
  EXPECT_FALSE(backend_of_engine_number(0));
  EXPECT_FALSE(backend_of_engine_number(11));
  // A code without a rank sorts after the last-ranked backend instead of reading an empty rank.
  EXPECT_TRUE(backend_sorts_before(std::nullopt, kBackendNativeSkiaGpu, kBackendNone));
}

// Parsing neither folds case nor trims, and a prefix of a name is not enough. "software" is
// refused too, as it names no backend.
TEST(GraphicsBackendTable, NamesMatchExactly) {
  for (std::string_view text :
       {"DX12", "Dx12", "dx12 ", " dx12", "", "dx11-fl10_2", "dx11-fl10_", "gl\n", "software"}) {
    EXPECT_FALSE(parse_backend_name(text)) << '"' << text << '"';
  }
  EXPECT_EQ(parse_backend_name("dx11-fl10_1"), kBackendDx11Fl10_1);
}

// A stage carries a feature only as "feature_", the exact feature name and "_pending". Prefix and
// suffix take 8 bytes each, so a stage with a name in between is longer than 16 bytes.
TEST(GraphicsFeatures, StagesAndJoining) {
  struct Case {
    std::string_view stage;
    std::optional<GraphicsFeature> feature;
  };
  const Case cases[] = {
      {"feature_multisampling_pending", GraphicsFeature::multisampling},
      {"feature_gpu-timer_pending", GraphicsFeature::gpu_timer},
      {"feature_max-fps_pending", GraphicsFeature::max_fps},
      {"feature_fullscreen_pending", GraphicsFeature::fullscreen},
      {"feature_pending", std::nullopt},   // 15 bytes, prefix and suffix share "_"
      {"feature__pending", std::nullopt},  // 16 bytes, empty middle
      {"feature_max_pending", std::nullopt},
      {"feature_Max-fps_pending", std::nullopt},
      {"feature_max-fps_pending ", std::nullopt},
      {"window_creation_pending", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pending_feature_of_stage(c.stage), c.feature) << c.stage;
  // Round trip over every feature code, so a feature added to the table is covered without a new
  // case.
  for (uint8_t code = 0; code < kFeatureCount; ++code) {
    auto feature = static_cast<GraphicsFeature>(code);
    EXPECT_EQ(pending_feature_of_stage(feature_stage_name(feature)), feature);
  }

  EXPECT_EQ(join_feature_names({}), "");
  // The features go in reversed and come out in a fixed order, so equal selections give equal text
  // however they were gathered.
  EXPECT_EQ(join_feature_names({GraphicsFeature::fullscreen, GraphicsFeature::max_fps, GraphicsFeature::gpu_timer,
                                GraphicsFeature::multisampling}),
            "multisampling,gpu-timer,max-fps,fullscreen");
  EXPECT_EQ(join_feature_names({GraphicsFeature::gpu_timer, GraphicsFeature::multisampling}),
            "multisampling,gpu-timer");
  EXPECT_EQ(feature_name(static_cast<GraphicsFeature>(kFeatureCount)), "");  // outside the table: no name
}

// The kinds are matched exactly. "unknown" is not a known kind, which is why the audit validation
// allows that word separately.
TEST(GraphicsFeatures, AdapterKinds) {
  for (std::string_view kind : {"cpu", "virtual", "other", "discrete", "integrated"})
    EXPECT_TRUE(is_known_adapter_kind(kind));
  for (std::string_view kind : {"Cpu", "CPU", "unknown", "", "discrete "}) EXPECT_FALSE(is_known_adapter_kind(kind));
}

// A key is a backend name, optionally followed by "@" and a selector. Once the "@" is there the
// selector must not be empty, and its case is kept.
TEST(ProfileKeys, TextForms) {
  // The longest selector allowed; the cases below take it as it is and refuse it with one byte
  // more.
  const std::string s160(160, 'a');
  struct Case {
    std::string text;
    std::optional<ProfileKey> key;
  };
  const Case cases[] = {
      {"dx12", ProfileKey{kBackendDx12, std::nullopt}},
      {"native-d3d11@dxgi-luid-00000000000ABCDE", ProfileKey{kBackendNativeD3d11, "dxgi-luid-00000000000ABCDE"}},
      {"gl@" + s160, ProfileKey{kBackendGl, s160}},
      {"gl@" + s160 + "a", std::nullopt},
      {"gl@", std::nullopt},
      {"gl@a@b", std::nullopt},  // split at the first "@"; "@" is no selector byte
      {"software", std::nullopt},
      {"DX12", std::nullopt},
      {"@sel", std::nullopt},
      {"vulkan@sel ector", std::nullopt},
      {"vulkan@A-z.0:9_", ProfileKey{kBackendVulkan, "A-z.0:9_"}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_profile_key(c.text), c.key) << c.text;

  GraphicsBootProfile profile;
  profile.backend = kBackendDx11Efficient;
  EXPECT_EQ(format_profile_key(profile), "dx11-efficient");
  profile.adapterSelector = "sel:1";
  EXPECT_EQ(format_profile_key(profile), "dx11-efficient@sel:1");
  // Formatting and parsing are inverse for a hardware profile.
  EXPECT_EQ(parse_profile_key(format_profile_key(profile)), (ProfileKey{kBackendDx11Efficient, "sel:1"}));
  // The software form drops both backend and selector, although they are still set. It does not
  // parse back, as the "software" case above shows.
  profile.software = true;
  EXPECT_EQ(format_profile_key(profile), "software");
}

// Uses every step of the ordering: the code decides first, so vulkan comes last even without a
// selector.
TEST(ProfileKeys, Order) {
  // Code first, no selector before any selector, then selector bytes.
  ProfileKeySet keys = {{kBackendVulkan, std::nullopt}, {kBackendDx12, "b"},        {kBackendDx12, "B"},
                        {kBackendDx12, std::nullopt},   {kBackendDx12, "\xC3\xA9"}, {kBackendDx12, "a"}};
  std::vector<ProfileKey> order(keys.begin(), keys.end());
  // Selector bytes compare as unsigned values: "B" is 0x42, "a" 0x61, "b" 0x62, and 0xC3 follows
  // them all. As signed bytes, 0xC3 would be negative and come first.
  std::vector<ProfileKey> expected = {{kBackendDx12, std::nullopt}, {kBackendDx12, "B"},
                                      {kBackendDx12, "a"},          {kBackendDx12, "b"},
                                      {kBackendDx12, "\xC3\xA9"},   {kBackendVulkan, std::nullopt}};
  EXPECT_EQ(order, expected);
}

// The two alphabets differ: a selector may hold ":" but not "+", a build id "+" but not ":". Their
// limits are 160 and 96 bytes.
TEST(GraphicsText, SelectorsBuildIdsAndLuids) {
  EXPECT_TRUE(is_adapter_selector_text(std::string(160, '9')));
  EXPECT_FALSE(is_adapter_selector_text(std::string(161, '9')));
  for (std::string_view bad : {"", "a b", "a/b", "a+b", "\xC3\xA9"}) EXPECT_FALSE(is_adapter_selector_text(bad)) << bad;

  EXPECT_TRUE(is_graphics_build_id_text("+build.1_x-2"));  // any allowed byte may lead
  EXPECT_TRUE(is_graphics_build_id_text(std::string(96, 'b')));
  EXPECT_FALSE(is_graphics_build_id_text(std::string(97, 'b')));
  for (std::string_view bad : {"", "a:b", "a b", "a@b"}) EXPECT_FALSE(is_graphics_build_id_text(bad)) << bad;

  struct Luid {
    GraphicsBackend backend;
    std::string selector;
    std::optional<std::string_view> digits;
  };
  // "dxgi-luid-" is 10 bytes and "skia-gpu:" 9, so with 16 digits the valid lengths are 26 and 25.
  // The two cases of wrong length each have the length that fits the other prefix, so a length
  // check that ignores the backend would not catch them. Digits come back in their original case,
  // and a backend such as dx12 has no such form even for a well-formed selector.
  const Luid luids[] = {
      {kBackendNativeD3d11, "dxgi-luid-0123456789abcdef", "0123456789abcdef"},
      {kBackendNativeDirect2d, "dxgi-luid-0123456789ABCDEF", "0123456789ABCDEF"},
      {kBackendNativeSkiaGpu, "skia-gpu:00000000DEADbeef", "00000000DEADbeef"},
      {kBackendNativeD3d11, "dxgi-luid-0123456789abcde", std::nullopt},     // 25 bytes
      {kBackendNativeSkiaGpu, "skia-gpu:00000000deadbeef0", std::nullopt},  // 26 bytes
      {kBackendNativeSkiaGpu, "dxgi-luid-0123456789abcdef", std::nullopt},
      {kBackendNativeD3d11, "DXGI-LUID-0123456789abcdef", std::nullopt},
      {kBackendNativeD3d11, "dxgi-luid-0123456789abcdeg", std::nullopt},
      {kBackendDx12, "dxgi-luid-0123456789abcdef", std::nullopt},
  };
  for (const Luid& l : luids) EXPECT_EQ(parse_adapter_luid(l.backend, l.selector), l.digits) << l.selector;

  // FNV-1a 64 of "<backend>:<selector>", values from an independent computation.
  EXPECT_EQ(adapter_key("", ""), "af63b74c8601adad");
  // Audit candidates are matched by this key, so a change to the hash, the separator or the order
  // of the parts would stop existing audits from matching their profiles.
  EXPECT_EQ(adapter_key("dx12", "s"), "e2dc38b1bc599ed5");
  EXPECT_EQ(adapter_key("native-d3d11", "dxgi-luid-0123456789abcdef"), "befd24b9f06adce0");
}

// A profile is dropped for an unknown backend, a package that is absent, an exclusion or a failed
// revalidation. The cases vary one of these at a time from a profile that is kept.
TEST(AvailableProfiles, KeepAvailableProfile) {
  // The selector is always "sel", so a key set hits this evidence only with that selector and the
  // same backend.
  auto evidence = [](std::string backend, bool selectable = true, bool baseline = true) {
    GraphicsCalibratedProfileEvidence e;
    e.backend = std::move(backend);
    e.adapterSelector = "sel";
    e.userSelectable = selectable;
    e.baseline1xEligible = baseline;
    return e;
  };
  const EnginePackageFlags all{true, true, true};
  const EnginePackageFlags none{false, false, false};
  const ProfileKeySet empty;
  for (GraphicsBackend code = 0; code < kBackendCount; ++code)
    EXPECT_TRUE(keep_available_profile(all, empty, empty, evidence(std::string(backend_name(code)))));
  // A backend name that does not parse drops the profile even with every package present.
  EXPECT_FALSE(keep_available_profile(all, empty, empty, evidence("DX12")));
  // The flags stand for the ANGLE, native D3D11 and Skia GPU packages, in that order. Clearing the
  // first drops dx11-efficient but leaves native-direct2d, which depends on the second.
  EXPECT_FALSE(keep_available_profile({false, true, true}, empty, empty, evidence("dx11-efficient")));
  EXPECT_TRUE(keep_available_profile({false, true, true}, empty, empty, evidence("native-direct2d")));
  EXPECT_FALSE(keep_available_profile({true, false, true}, empty, empty, evidence("native-direct2d")));
  EXPECT_FALSE(keep_available_profile({true, true, false}, empty, empty, evidence("native-skia-gpu")));
  // gl needs no package, so it stays with all three absent.
  EXPECT_TRUE(keep_available_profile(none, empty, empty, evidence("gl")));

  // A key without a selector names no profile.
  EXPECT_TRUE(keep_available_profile(all, {{kBackendDx12, std::nullopt}}, empty, evidence("dx12")));
  EXPECT_FALSE(keep_available_profile(all, {{kBackendDx12, "sel"}}, empty, evidence("dx12")));
  // Neither key hits: the first differs in the selector's case, the second in the backend.
  EXPECT_TRUE(keep_available_profile(all, {{kBackendDx12, "SEL"}, {kBackendGl, "sel"}}, empty, evidence("dx12")));
  // Excluded wins over revalidated; revalidated keeps only selectable 1x-eligible profiles.
  EXPECT_FALSE(keep_available_profile(all, {{kBackendDx12, "sel"}}, {{kBackendDx12, "sel"}}, evidence("dx12")));
  // Being listed for revalidation does not drop a profile by itself; the next two cases clear one
  // of the required flags each.
  EXPECT_TRUE(keep_available_profile(all, empty, {{kBackendDx12, "sel"}}, evidence("dx12")));
  EXPECT_FALSE(keep_available_profile(all, empty, {{kBackendDx12, "sel"}}, evidence("dx12", true, false)));
  EXPECT_FALSE(keep_available_profile(all, empty, {{kBackendDx12, "sel"}}, evidence("dx12", false, true)));
  // A revalidation key without a selector has no effect, so even a profile with both flags cleared
  // is kept.
  EXPECT_TRUE(keep_available_profile(all, empty, {{kBackendDx12, std::nullopt}}, evidence("dx12", false, false)));
}

// Here keys are written without a selector, so they name a whole backend and not a profile on one
// adapter.
TEST(AvailableProfiles, CollectUnavailableBackends) {
  const std::array<GraphicsBackend, 10> listed = {
      kBackendDx12, kBackendNativeD3d11, kBackendNativeDirect2d, kBackendNativeSkiaGpu, kBackendVulkan,
      kBackendGl,   kBackendDx11,        kBackendDx11Efficient,  kBackendDx11Fl10_1,    kBackendDx11Fl10_0};
  // One key is already what the call will insert, the other is unrelated and must survive the
  // call.
  ProfileKeySet keys{{kBackendDx11, std::nullopt}, {kBackendGl, "kept"}};
  collect_unavailable_backends(listed, {false, false, false}, keys);
  ProfileKeySet expected{{kBackendGl, "kept"}};
  // Codes 3 to 9 are the backends that need a package; dx12, vulkan and gl, codes 0 to 2, are
  // never collected.
  for (GraphicsBackend code = 3; code <= 9; ++code) expected.insert({code, std::nullopt});
  EXPECT_EQ(keys, expected);
  // The seven backend keys and the "kept" one make eight. The dx11 key that was there before is
  // not counted twice.
  EXPECT_EQ(keys.size(), 8u);  // seven inserted, dx11 once

  ProfileKeySet untouched;
  collect_unavailable_backends(listed, {true, true, true}, untouched);
  EXPECT_TRUE(untouched.empty());
  // The set is still empty from the call before, so it shows this call's result alone. The one
  // absent package serves two backends, and both are collected.
  collect_unavailable_backends(listed, {true, false, true}, untouched);
  EXPECT_EQ(untouched, (ProfileKeySet{{kBackendNativeD3d11, std::nullopt}, {kBackendNativeDirect2d, std::nullopt}}));
}

// Covers the ASCII controls, DEL and U+0080 to U+009F. Text that is not valid UTF-8 also counts as
// containing a control character.
TEST(GraphicsText, ControlCharacters) {
  struct Case {
    std::string text;
    bool control;
  };
  // The cases on either side of a range end keep it exact: 0x1F against a space, 0x7E against
  // 0x7F, U+009F against U+00A0. U+2028, the bytes E2 80 A8, is no control although it holds the
  // byte 0x80, so the check must decode characters and not look at single bytes.
  const Case cases[] = {
      {"", false},
      {"plain text", false},
      {"tab\there", true},
      {std::string("nul\0", 4) + '\0', true},
      {"\x1F", true},
      {" ", false},
      {"\x7E", false},
      {"\x7F", true},          // DEL
      {"\xC2\x80", true},      // U+0080
      {"\xC2\x85", true},      // U+0085
      {"\xC2\x9F", true},      // U+009F
      {"\xC2\xA0", false},     // U+00A0
      {"caf\xC3\xA9", false},  // U+00E9
      {"\xE2\x80\xA8", false},
      {"\x85", true},          // a lone continuation byte is no UTF-8
      {"\xC0\x85", true},      // overlong
      {"\xED\xA0\x80", true},  // surrogate
  };
  for (const Case& c : cases)
    EXPECT_EQ(contains_control_character(c.text), c.control) << testing::PrintToString(c.text);
}

// The array keeps order and duplicates. Quote, backslash and newline are escaped, while the
// non-ASCII text is written as it is.
TEST(GraphicsText, StringsToJsonArray) {
  struct Case {
    std::vector<std::string> texts;
    const char* json;
  };
  // The expected texts are raw strings, so the \n in the last one is a backslash and an "n", as
  // JSON spells a newline.
  const Case cases[] = {
      {{}, "[]"},
      {{""}, R"([""])"},
      {{"gl", "dx12", "gl"}, R"(["gl","dx12","gl"])"},
      {{"a\"b", "c\\d", "line\n", "ação"}, R"(["a\"b","c\\d","line\n","ação"])"},
  };
  for (const Case& c : cases) {
    json::Value value = strings_to_json_array(c.texts);
    // ASSERT, not EXPECT: the next line dereferences the pointer, so the test must stop here if
    // the value is no array.
    ASSERT_NE(value.if_array(), nullptr);
    EXPECT_EQ(value.if_array()->size(), c.texts.size());
    std::string out;
    json::write_value(out, value);
    EXPECT_EQ(out, c.json);
  }
}

}  // namespace
}  // namespace norva::launcher
