/*
 * Pins down which texts are known codes, how a list of them is kept to eight, how a boot stage
 * maps to a code and what a calibration result earns. The calibration cases start from
 * test::qualified_report(), which earns no code, and change a few fields, so a code in the result
 * can be traced to what was changed. Lists are compared whole, so order counts as much as content.
 */
#include "launcher/src/graphics/model/diagnostic_codes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "launcher/src/graphics/model/report_test_support.h"

namespace norva::launcher {
namespace {

// Pads to three digits, so 7 gives "NRV-GFX-007". With its terminator such a text takes 12 of the
// 16 bytes.
std::string code_text(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "NRV-GFX-%03d", number);
  return text;
}

TEST(DiagnosticCodes, TheTwentyNineKnownCodes) {
  std::vector<int> known;
  // Tries each three-digit number, not just the expected ones, so a code added to or removed from
  // the known set makes the comparison below fail.
  for (int number = 0; number <= 999; ++number) {
    auto code = intern_diagnostic_code(code_text(number));
    if (code) {
      EXPECT_EQ(*code, code_text(number));
      known.push_back(number);
    }
  }
  std::vector<int> expected;
  for (int n = 1; n <= 13; ++n) expected.push_back(n);
  for (int n = 101; n <= 105; ++n) expected.push_back(n);
  for (int n = 201; n <= 211; ++n) expected.push_back(n);
  EXPECT_EQ(known, expected);
  // Interned codes are the one static text, whatever buffer asked.
  EXPECT_EQ(intern_diagnostic_code(code_text(104))->data(), intern_diagnostic_code("NRV-GFX-104")->data());
  for (std::string_view text : {"nrv-gfx-001", "NRV-GFX-001 ", " NRV-GFX-001", "NRV-GFX-01", "NRV-GFX-0001", ""})
    EXPECT_FALSE(intern_diagnostic_code(text)) << '"' << text << '"';
}

TEST(DiagnosticCodes, RingOfEight) {
  std::vector<std::string> codes;
  for (int n = 1; n <= 8; ++n) add_diagnostic_code(codes, code_text(n));
  ASSERT_EQ(codes.size(), 8u);
  add_diagnostic_code(codes, "NRV-GFX-003");   // present: stays in place
  add_diagnostic_code(codes, "NRV-GFX-014");   // unknown
  add_diagnostic_code(codes, "NRV-GFX-009 ");  // unknown
  EXPECT_EQ(codes.front(), "NRV-GFX-001");
  ASSERT_EQ(codes.size(), 8u);
  // The ninth distinct code pushes out 001, the oldest. That 003 still stands right after 002
  // shows that adding it again did not move it to the end.
  add_diagnostic_code(codes, "NRV-GFX-201");
  std::vector<std::string> expected = {"NRV-GFX-002", "NRV-GFX-003", "NRV-GFX-004", "NRV-GFX-005",
                                       "NRV-GFX-006", "NRV-GFX-007", "NRV-GFX-008", "NRV-GFX-201"};
  EXPECT_EQ(codes, expected);
}

TEST(DiagnosticCodes, FailedStages) {
  struct Case {
    std::string_view stage;
    std::optional<std::string> explicit_code;
    std::optional<std::string_view> code;
  };
  // The last rows set the two inputs against each other: a known explicit code wins over the
  // stage's (012 over 009), an unknown one is ignored and the stage decides (999 gives 009), and
  // an unmapped stage needs a known explicit code to give a result.
  const Case cases[] = {
      {"window_creation_pending", {}, "NRV-GFX-001"},
      {"baseline_pending", {}, "NRV-GFX-002"},
      {"baseline_confirmed", {}, "NRV-GFX-002"},
      {"application_frame_pending", {}, "NRV-GFX-002"},
      {"stable_profile_pending", {}, "NRV-GFX-003"},
      {"stable_profile_created", {}, "NRV-GFX-003"},
      {"stable_quality_configured", {}, "NRV-GFX-003"},
      {"software_renderer_pending", {}, "NRV-GFX-004"},
      {"hardware_adapter_unavailable", {}, "NRV-GFX-005"},
      {"software_renderer_unplayable", {}, "NRV-GFX-008"},
      {"hardware_renderer_unplayable", {}, "NRV-GFX-009"},
      {"hardware_renderer_degraded", {}, "NRV-GFX-012"},
      {"feature_multisampling_pending", {}, "NRV-GFX-101"},
      {"feature_gpu-timer_pending", {}, "NRV-GFX-102"},
      {"feature_max-fps_pending", {}, "NRV-GFX-103"},
      {"feature_fullscreen_pending", {}, "NRV-GFX-105"},
      {"feature__pending", {}, std::nullopt},
      {"feature_vsync_pending", {}, std::nullopt},
      {"Window_creation_pending", {}, std::nullopt},
      {"hardware_renderer_unplayable", "NRV-GFX-012", "NRV-GFX-012"},
      {"hardware_renderer_unplayable", "NRV-GFX-999", "NRV-GFX-009"},
      {"unmapped", "NRV-GFX-104", "NRV-GFX-104"},
      {"unmapped", "nrv-gfx-104", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(diagnostic_code_for_stage(c.stage, c.explicit_code), c.code) << c.stage;
}

using Codes = std::vector<std::string>;

TEST(DiagnosticCodes, CalibrationResult) {
  // Without a report.
  EXPECT_EQ(calibration_diagnostic_codes(nullptr, {}), Codes{"NRV-GFX-209"});
  // A retained choice turns the 209 of a missing report into 207.
  EXPECT_EQ(calibration_diagnostic_codes(nullptr, {.retained = true, .software = true}),
            (Codes{"NRV-GFX-207", "NRV-GFX-004"}));
  EXPECT_EQ(calibration_diagnostic_codes(nullptr, {true, true, false, true}),
            (Codes{"NRV-GFX-209", "NRV-GFX-205", "NRV-GFX-206", "NRV-GFX-004"}));

  // A qualified report earns nothing; on battery its 0.9 becomes 0.8 < 0.82.
  auto report = test::qualified_report();
  EXPECT_EQ(calibration_diagnostic_codes(&report, {}), Codes{});
  report.environment.onBatteryObserved = true;
  EXPECT_EQ(calibration_diagnostic_codes(&report, {}), Codes{"NRV-GFX-203"});

  // Everything at once, in production order: never more than eight.
  auto poor = test::qualified_report();
  poor.scenes[1].cleanBlocks = 1;
  poor.scenes[2].cleanBlocks = 0;  // 201 once
  poor.contaminatedBlocks = 1;
  // A confidence that is not a number must earn 203 too. Comparisons with NaN are false, so a
  // plain less-than test would let it pass.
  poor.scenes[0].confidence = std::numeric_limits<double>::quiet_NaN();
  poor.resizeTransitions = 0;
  // The report's changed fields give 201 to 204 and the four flags give 205, 206, 207 and 004:
  // exactly eight, so nothing is dropped.
  EXPECT_EQ(calibration_diagnostic_codes(&poor, {true, true, true, true}),
            (Codes{"NRV-GFX-201", "NRV-GFX-202", "NRV-GFX-203", "NRV-GFX-204", "NRV-GFX-205", "NRV-GFX-206",
                   "NRV-GFX-207", "NRV-GFX-004"}));

  auto scene_contaminated = test::qualified_report();
  // One contaminated block in a scene is enough for 202, with the report's own count left as it
  // was.
  scene_contaminated.scenes[2].contaminatedBlocks = 1;
  EXPECT_EQ(calibration_diagnostic_codes(&scene_contaminated, {}), Codes{"NRV-GFX-202"});
  auto no_gameplay = test::qualified_report();
  no_gameplay.scenes[0].name = "Gameplay";
  EXPECT_EQ(calibration_diagnostic_codes(&no_gameplay, {}), (Codes{"NRV-GFX-203"}));
}

}  // namespace
}  // namespace norva::launcher
