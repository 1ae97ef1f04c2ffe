/*
 * Runs the preparation on a small installed package in a temporary tree and checks both the result
 * and the startup context it leaves behind. The fixture fills that context with old reasons first,
 * so a test can tell a reason that was reset from one that was left alone. The outcomes covered
 * are a boot without a profile, a refusal over the contract and a failed runtime copy.
 */
#include "launcher/src/graphics/selection/graphics_preparation.h"

#include <gtest/gtest.h>

#include <string>

#include "diagnostics/src/startup.h"
#include "launcher/src/install/runtime.h"
#include "launcher/src/install/runtime_test_support.h"

namespace norva::launcher {
namespace {

using namespace norva::launcher::test;

// Serves as the marker's file name and, with a line ending added, as its content.
const std::string kV11 = "norva-graphics-calibration-v11";

class GraphicsPreparationTest : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    app_ = root_ / "app";
    // The folder, the manifest and the executable describe the same build as build_ below, so a
    // change to one belongs in the other as well.
    const fs::path package = at(app_, "versions/b140");
    write_file(package, "norva-package.json",
               R"({"schemaVersion":1,"productId":"norva-ambervoltic","component":"client","version":"1.4.0",)"
               R"("buildId":"b140","entrypoint":"bin/Quillet.exe"})");
    write_file(package, "bin/Quillet.exe", "client");
    diagnostics::test_hooks::reset_startup_context();
    // A context left by an earlier start: preparation starts both reasons afresh.
    diagnostics::update_startup_context([](diagnostics::StartupContext& c) {
      c.selectionReason = "saved-profile";
      c.softwareReason = "saved-software";
    });
  }
  void TearDown() override {
    // The context is reached through free functions and outlives the fixture, so it is cleared
    // again here to keep one test's reasons out of the next.
    diagnostics::test_hooks::reset_startup_context();
    TempTree::TearDown();
  }

  base::Result<GraphicsPreparation> prepare() { return prepare_graphics_for_launch(app_, root_ / "launcher", build_); }

  fs::path app_;
  // Filled by position: version, build id, folder relative to the app root, entry point. It is not
  // const because one test moves the folder.
  InstalledBuild build_{"1.4.0", "b140", "versions/b140", "bin/Quillet.exe"};
};

TEST_F(GraphicsPreparationTest, PackageWithoutTheCalibrationContractBootsWithoutAProfile) {
  // No marker at all, or the marker of an older contract.
  for (const char* older : {"", "norva-graphics-calibration-v10"}) {
    SCOPED_TRACE(older);
    if (*older) write_file(at(app_, "versions/b140"), older, std::string(older) + "\n");
    // Both passes share one tree, so the second prepares a build whose runtime copy the first has
    // already made.
    auto prepared = prepare();
    ASSERT_TRUE(prepared) << prepared.error().to_string();
    EXPECT_FALSE(prepared->profile);
    EXPECT_FALSE(prepared->window);
    EXPECT_TRUE(runtime_dir_for_build(app_, build_)) << "the runtime copy is made before the boot";
    auto context = diagnostics::startup_context_snapshot();
    ASSERT_TRUE(context);
    // The selection reason is set after the contract check has passed and replaces the "unknown"
    // of the reset; the software reason still shows the reset value.
    EXPECT_EQ(context->selectionReason, "legacy-default");
    EXPECT_EQ(context->softwareReason, "unknown");
  }
}

// The refusals come from two places. A well-formed v11 marker passes the contract check and is
// refused after it, so its text has no [NRV-START-001] prefix. The v12 marker and the one ending
// in "\r\n" already fail in the check, which adds the prefix and the class.
TEST_F(GraphicsPreparationTest, RefusedPackagesEndThePreparation) {
  struct Case {
    const char* name;
    std::string marker;
    std::string content;
    std::string error;
  } cases[] = {
      {"calibration contract v11", kV11, kV11 + "\n",
       "este launcher ainda nao prepara graficos para pacotes com calibracao v11"},
      {"newer contract", "norva-graphics-calibration-v12", "norva-graphics-calibration-v12\n",
       "[NRV-START-001] contrato de inicializacao grafica unsupported; cliente nao iniciado"},
      {"malformed marker", kV11, kV11 + "\r\n",
       "[NRV-START-001] contrato de inicializacao grafica invalid; cliente nao iniciado"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path marker = at(app_, "versions/b140/" + c.marker);
    write_file(marker.parent_path(), c.marker, c.content);
    auto prepared = prepare();
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().to_string(), c.error);
    auto context = diagnostics::startup_context_snapshot();
    ASSERT_TRUE(context);
    // The reset runs before the contract check, so a refused package also loses the old
    // "saved-profile" and "saved-software" reasons.
    EXPECT_EQ(context->selectionReason, "unknown");
    EXPECT_EQ(context->softwareReason, "unknown");
    // The cases share one package folder, and a marker left behind would take part in the next
    // case.
    ASSERT_TRUE(platform::remove_file(marker));
  }
}

TEST_F(GraphicsPreparationTest, RuntimeCopyFailureComesFirst) {
  build_.relativeDir = "elsewhere/b140";
  // A v11 marker alone would end in a different error. Getting the copy error shows that the game
  // files are prepared before the contract is looked at.
  write_file(at(app_, "elsewhere/b140"), kV11, kV11 + "\n");
  auto prepared = prepare();
  ASSERT_FALSE(prepared);
  EXPECT_TRUE(prepared.error().to_string().starts_with(
      "nao foi possivel preparar os arquivos do jogo; feche o Tovrel e tente novamente: "))
      << prepared.error().to_string();
}

}  // namespace
}  // namespace norva::launcher
