/*
 * Exercises three parts of the launcher's graphics boot: the exact bytes of the contract marker,
 * the verdict on a package with the event a refusal leaves, and the environment variables set for
 * each backend. The first two use a fixture that lays out packages in a temporary directory and
 * runs diagnostics with its spool there. The third needs neither files nor diagnostics and works
 * on an in-memory environment.
 */
#include "launcher/src/graphics/preparation/graphics_boot_contract.h"

#include <gtest/gtest.h>

#include "base/files/file_io.h"
#include "diagnostics/src/lib/run.h"
#include "diagnostics/src/lib/spool.h"
#include "diagnostics/src/startup.h"
#include "launcher/src/boot/boot_backend_environment.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;

// Packages and the diagnostics directory share one temporary root, so a test passes dir_.path() as
// the application root and reads the events back from below it.
class GraphicsBootContractTest : public testing::Test {
 protected:
  void SetUp() override {
    // Diagnostics and the startup context are process-wide state, so both are cleared before the
    // context is seeded and diagnostics start again. One test also calls this method directly for
    // each of its rows.
    diagnostics::test_hooks::reset_diagnostics();
    diagnostics::test_hooks::reset_startup_context();
    diagnostics::seed_startup_context(false);
    diagnostics::start_diagnostics("install_0123456789abcdef0123456789abcdef", "launcher-build", "launcher",
                                   dir_.path() / "diagnostics", std::nullopt);
  }
  void TearDown() override { diagnostics::test_hooks::reset_diagnostics(); }

  void put(const std::string& relative, std::string_view text) {
    fs::create_directories((dir_.path() / relative).parent_path());
    ASSERT_TRUE(base::replace_file_atomically(dir_.path() / relative, text).has_value());
  }
  // Returns the text of the spooled event files, at most 64 KiB (1 << 16) each. The error code
  // makes a directory that cannot be opened yield an empty list instead of an exception, and an
  // unreadable file becomes an empty string.
  std::vector<std::string> spooled() {
    std::vector<std::string> events;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(diagnostics::launcher_spool_directory(dir_.path() / "diagnostics"), ec)) {
      if (entry.path().filename().string().starts_with("evt_"))
        events.push_back(base::read_file_capped(entry.path(), 1 << 16).value_or(""));
    }
    return events;
  }

  platform::test::TempDir dir_;
};

// The marker counts only when its bytes are the name plus a single line feed. A carriage return, a
// missing line end, a byte order mark or one extra byte each make the check fail.
TEST_F(GraphicsBootContractTest, MarkerBytes) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  } cases[] = {
      {"exact", "norva-graphics-calibration-v11\n", true},
      {"crlf", "norva-graphics-calibration-v11\r\n", false},
      {"no line end", "norva-graphics-calibration-v11", false},
      {"bom", "\xEF\xBB\xBFnorva-graphics-calibration-v11\n", false},
      {"one byte more", "norva-graphics-calibration-v11\n\n", false},
      {"trailing blank", "norva-graphics-calibration-v11 \n", false},
  };
  for (const Case& c : cases) {
    // Every row overwrites the same file, so the file name stays right and only the content
    // decides.
    put("versions/b1/norva-graphics-calibration-v11", c.text);
    EXPECT_EQ(package_declares_calibration_v11(dir_.path(), "versions/b1"), c.accepted) << c.name;
  }
  // A path with a parent step is refused even though it resolves to the directory used above.
  EXPECT_FALSE(package_declares_calibration_v11(dir_.path(), "versions/../versions/b1"));
  // No file is ever put under b2, so this is the case of an absent marker.
  EXPECT_FALSE(package_declares_calibration_v11(dir_.path(), "versions/b2"));
}

TEST_F(GraphicsBootContractTest, RefusedContractsLeaveABootEvent) {
  struct Case {
    const char* name;
    std::string relative_dir;
    std::string marker;  // file name of the contract marker, "" for none
    std::string classification;
    std::optional<uint32_t> version;
  } cases[] = {
      {"legacy", "versions/legacy", "", "legacy", std::nullopt},
      {"compatible", "versions/v11", "norva-graphics-calibration-v11", "compatible", 11},
      {"unsupported", "versions/v12", "norva-graphics-calibration-v12", "unsupported", 12},
      {"invalid path", "versions/../v11", "", "invalid", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture has already run this once for the test; running it again gives each row a fresh
    // startup context, so no row can pass on values left by the one before.
    SetUp();
    if (!c.marker.empty()) put(c.relative_dir + "/" + c.marker, c.marker + "\n");
    // Gives the legacy directory a file but no marker, which is what makes it legacy and not
    // compatible.
    put("versions/legacy/norva-package.json", "{}");
    // The build id takes the first three letters of the row name, giving build-leg, build-com,
    // build-uns and build-inv. They must stay distinct because events are matched by id below.
    InstalledBuild build{"1.0.0", "build-" + std::string(c.name).substr(0, 3), c.relative_dir, "quillet.exe"};
    auto checked = check_graphics_boot_contract(dir_.path(), build);

    auto context = diagnostics::startup_context_snapshot();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->packageContract, c.classification);
    EXPECT_EQ(context->packageCalibrationVersion, c.version);
    // None of the rows installs an engine package, so only the three backends that need none are
    // listed, refused rows included.
    EXPECT_EQ(context->availableBackends, (std::vector<std::string>{"dx12", "vulkan", "gl"}));

    // SetUp does not delete spooled files, so events of earlier rows may still be there; the
    // filter keeps those of this row's build.
    std::vector<std::string> events;
    for (std::string& e : spooled()) {
      if (e.find("\"buildId\":\"" + build.buildId + "\"") != std::string::npos) events.push_back(std::move(e));
    }
    if (c.classification == "legacy" || c.classification == "compatible") {
      EXPECT_TRUE(checked.has_value());
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().to_string(),
              "[NRV-START-001] contrato de inicializacao grafica " + c.classification + "; cliente nao iniciado");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find(R"("kind":"boot")"), std::string::npos) << events[0];
    // As spooled: the data's members in byte order, the startup context beside them.
    EXPECT_NE(events[0].find(R"("data":{"failure":{"reason":"graphics-contract-)" + c.classification +
                             R"(","stage":"startup-supervision"},"outcome":"not-started","startup":{)"),
              std::string::npos)
        << events[0];
  }
}

// Checks the variables written for ten backends, and that choosing a second backend leaves nothing
// behind from the first. An empty optional in a row means the variable must be absent, not empty.
TEST(BootBackendEnvironmentTest, TenBackendsAndASecondCall) {
  struct Row {
    GraphicsBackend backend;
    const char* boot;
    const char* wgpu;
    std::optional<std::string> level, color, primitives;
  } rows[] = {
      {kBackendDx12, "dx12", "dx12", {}, {}, {}},
      {kBackendVulkan, "vulkan", "vulkan", {}, {}, {}},
      {kBackendGl, "gl", "gl", {}, {}, {}},
      {kBackendNativeD3d11, "native-d3d11", "dx11", {}, {}, "complete"},
      {kBackendNativeDirect2d, "native-direct2d", "dx11", {}, {}, "direct2d"},
      {kBackendNativeSkiaGpu, "native-skia-gpu", "native-skia-gpu", {}, {}, {}},
      {kBackendDx11, "dx11", "dx11", {}, {}, {}},
      {kBackendDx11Efficient, "dx11-efficient", "dx11", {}, "efficient", {}},
      {kBackendDx11Fl10_1, "dx11-fl10_1", "dx11", "10_1", {}, {}},
      {kBackendDx11Fl10_0, "dx11-fl10_0", "dx11", "10_0", {}, {}},
  };
  auto check = [](const LaunchEnvironment& env, const Row& row) {
    EXPECT_EQ(env.value("NORVA_GRAPHICS_BOOT_BACKEND"), row.boot);
    EXPECT_EQ(env.value("QUILLET_WGPU_BACKEND"), row.wgpu);
    EXPECT_EQ(env.value("NORVA_ANGLE_FEATURE_LEVEL"), row.level);
    EXPECT_EQ(env.value("NORVA_ANGLE_COLOR_MODE"), row.color);
    EXPECT_EQ(env.value("NORVA_D3D11_PRIMITIVES"), row.primitives);
    EXPECT_FALSE(env.value("NORVA_GRAPHICS_CALIBRATION_GAMEPLAY_RECOVERY"));
  };
  // Walks all ordered pairs, 10 x 10 = 100, including a backend followed by itself.
  for (const Row& first : rows) {
    for (const Row& second : rows) {
      SCOPED_TRACE(std::string(first.boot) + " then " + second.boot);
      // The first two entries stand for values inherited from the parent process and must be
      // removed or replaced; KEEP is unrelated and must survive.
      LaunchEnvironment env({"NORVA_GRAPHICS_CALIBRATION_GAMEPLAY_RECOVERY=1", "NORVA_ANGLE_COLOR_MODE=inherited",
                             "KEEP=1"});
      set_boot_backend_environment(env, first.backend);
      check(env, first);
      set_boot_backend_environment(env, second.backend);
      check(env, second);
      EXPECT_EQ(env.value("KEEP"), "1");
      // Three entries are there for every backend: KEEP, the boot backend and the wgpu backend.
      // Each optional the row sets adds one, so dx11-efficient gives 3 + 1 = 4 and dx12 gives 3. A
      // leftover under a name not checked above would show up here.
      EXPECT_EQ(env.entries().size(), 3u + !!second.level + !!second.color + !!second.primitives);
    }
  }
}

}  // namespace
}  // namespace norva::launcher
