/*
 * Runs the self-check against a real child process whose output and exit code come from a script.
 * The fixture puts the script's path in the environment, which the child inherits, and run()
 * writes the script, starts the child and turns the result into text. The tests compare that text,
 * so a wrong reason for failing is caught as well as a wrong verdict.
 */
#include "launcher/src/install/candidate_selfcheck.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/crypto/token.h"
#include "platform/environment.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "testing/test_paths.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;

const std::string kBuild = "windows-x86_64-ambervoltic-beta-launcher-0.2.0-0123456789ab";

// The scripted fake client stands in for a candidate whose output the fake launcher's fixed block
// cannot hold: more than the cap, or a flood on the error stream.
class CandidateSelfcheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh directory for each test keeps scripts from one test out of the next.
    dir_ = fs::temp_directory_path() / base::new_prefixed_id("norva-selfcheck");
    ASSERT_TRUE(platform::create_directories(dir_));
    ASSERT_TRUE(platform::set_environment_variable("FAKE_CLIENT_SCRIPT", platform::path_to_utf8(dir_ / "script.txt")));
  }
  void TearDown() override {
    (void)platform::set_environment_variable("FAKE_CLIENT_SCRIPT", "");
    (void)platform::remove_tree(dir_);
  }
  std::string run(const std::string& script) {
    // The temporary stream closes at the end of this statement, so the script is fully written
    // before the child starts.
    std::ofstream(dir_ / "script.txt", std::ios::binary) << script;
    auto r = run_candidate_selfcheck(NORVA_FAKE_CLIENT_EXE, kBuild, std::chrono::seconds(30));
    return r ? "passed" : r.error().to_string();
  }

  fs::path dir_;
};

std::string repeat(const std::string& line, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += line;
  return out;
}

TEST_F(CandidateSelfcheckTest, OutputBounds) {
  const std::string line = "print norva-ambervoltic-launcher-selfcheck-ok " + kBuild + "\n";
  // Four chunks already bring 4096 bytes of text, the whole cap, so the line after them goes over;
  // five chunks pass it by themselves.
  const std::string chunk = "print " + std::string(1024, 'x') + "\n";
  struct Case {
    const char* name;
    std::string script;
    std::string verdict;
  } cases[] = {
      {"the line alone", line + "exit 0\n", "passed"},
      // A candidate that never empties its error stream would block on it long before the end.
      {"a flood on the error stream", repeat("print-error " + std::string(1000, 'e') + "\n", 300) + line + "exit 0\n",
       "passed"},
      {"output past the cap", repeat(chunk, 5) + "exit 0\n", "saida do selfcheck excede 4096 bytes"},
      {"the line after 4 KiB of other output", repeat(chunk, 4) + line + "exit 0\n",
       "saida do selfcheck excede 4096 bytes"},
      {"the line, then exit code 3", line + "exit 3\n", "selfcheck terminou com codigo 3"},
  };
  // In the last case the printed line is right, but the exit code is judged before the output.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.script), c.verdict);
  }
}

TEST_F(CandidateSelfcheckTest, ProgramThatCannotStart) {
  std::ofstream(dir_ / "not-a-program", std::ios::binary) << "plain text";
  auto r = run_candidate_selfcheck(dir_ / "not-a-program", kBuild, std::chrono::seconds(30));
  ASSERT_FALSE(r);
  // Just the prefix is compared, because the rest of the message comes from the platform.
  EXPECT_TRUE(r.error().to_string().starts_with("candidato nao iniciou: ")) << r.error().to_string();
}

}  // namespace
}  // namespace norva::launcher
