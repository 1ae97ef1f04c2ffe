// Real Authenticode verdicts over signed fake launchers (Windows only: Linux has none).
#ifdef _WIN32

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/authenticode.h"
#include "setup/src/setup_launcher_probe.h"
#include "setup/src/setup_test_support.h"
#include "testing/test_paths.h"

namespace norva::setup {
namespace {

using namespace norva::setup::test;

const fs::path kFixtures = platform::path_from_utf8(NORVA_FAKE_LAUNCHER_FIXTURES);
constexpr std::string_view kOtherBuild = "windows-x86_64-ambervoltic-beta-launcher-0.2.0-aaaaaaaaaaaa";

// Each test gets its own folder, start counter and self-check time. dir_ is declared first because
// counter_ is built from it.
class AuthenticodeFixtureTest : public ::testing::Test {
 protected:
  // A fixture as the embedded image: written to a payload file and verified as such.
  ProbeResult<LauncherProof> embedded(const std::string& name) {
    image_ = read_all(kFixtures / name);
    // The fixture's name is part of the payload's name because a proof keeps its payload locked,
    // and a later call in the same test must write a different file.
    const fs::path payload = dir_ / ("payload-" + name);
    write_program(payload, image_);
    return verify_embedded_launcher(payload, as_bytes(image_));
  }

  TempDir dir_;
  StartCounter counter_{dir_ / "starts"};
  ScopedVariable selfcheck_time_{testing_seam::kSelfcheckTimeVariable, kTestSelfcheckMs};
  std::string image_;
};

// What WinVerifyTrust says with our flags, for the record.
TEST_F(AuthenticodeFixtureTest, SystemVerdicts) {
  // Only the open is asserted. The verdict is printed, since it depends on the certificates the
  // machine accepts.
  for (const char* name : {"reference.exe", "other_build_a.exe", "unsigned.exe", "tampered.exe", "publisher_b.exe",
                           "a_subject_other_key.exe"}) {
    auto file = platform::File::open(kFixtures / name, {});
    ASSERT_TRUE(file);
    auto result = platform::verify_authenticode(kFixtures / name, file->native_handle());
    std::printf("WinVerifyTrust %-24s -> 0x%08X\n", name, result.signer ? 0u : result.error.hresult.value_or(0));
  }
}

TEST_F(AuthenticodeFixtureTest, EmbeddedImageVerdicts) {
  auto signed_a = embedded("reference.exe");
  ASSERT_TRUE(signed_a) << signed_a.error().message << " " << std::hex << signed_a.error().hresult.value_or(0);
  // A tolerated trust failure also yields a proof, but one without a publisher, so success alone
  // would not show that the signature was accepted.
  ASSERT_TRUE(signed_a->publisher);
  EXPECT_FALSE(signed_a->publisher->subject.empty());
  EXPECT_FALSE(signed_a->publisher->public_key.empty());
  EXPECT_EQ(signed_a->build, kReferenceBuild);

  // Both codes mean invalid and neither is tolerated, so the image is refused even though the
  // payload matches it byte for byte.
  struct Case {
    std::string name;
    uint32_t hresult;
  };
  for (const Case& c : {Case{"unsigned.exe", 0x800B0100}, Case{"tampered.exe", 0x80096010}}) {
    SCOPED_TRACE(c.name);
    auto refused = embedded(c.name);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "installed launcher Authenticode could not be established");
    EXPECT_EQ(refused.error().kind, LauncherProbeErrorKind::invalid);
    EXPECT_EQ(refused.error().hresult, c.hresult);
  }
}

TEST_F(AuthenticodeFixtureTest, CandidatesAgainstPublisherA) {
  auto reference = embedded("reference.exe");
  ASSERT_TRUE(reference) << reference.error().message;
  // Verifying the reference runs its self-check once. The cases below measure their own starts as
  // a difference, because the counter keeps growing.
  const size_t reference_starts = counter_.starts().size();
  EXPECT_EQ(reference_starts, 1u);

  struct Case {
    std::string name;
    std::string build;    // accepted
    std::string message;  // refused
    // How many self-checks the candidate may cause: 0 for a copy of the image, which its digest
    // settles, 1 for another build by the same publisher, and 0 for a refused file, which must
    // never be run.
    size_t starts;
  };
  // a_subject_other_key.exe covers a signer whose subject matches but whose key does not;
  // comparing names alone would let it through.
  const Case cases[] = {
      {"reference.exe", std::string(kReferenceBuild), "", 0},
      {"other_build_a.exe", std::string(kOtherBuild), "", 1},
      {"publisher_b.exe", "", "installed launcher publisher identity differs", 0},
      {"a_subject_other_key.exe", "", "installed launcher publisher identity differs", 0},
      {"unsigned.exe", "", "installed launcher Authenticode could not be established", 0},
      {"tampered.exe", "", "installed launcher Authenticode could not be established", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path copy = dir_ / ("candidate-" + c.name);
    write_program(copy, read_all(kFixtures / c.name));
    const size_t before = counter_.starts().size();
    auto proof = verify_launcher_candidate(copy, *reference);
    EXPECT_EQ(counter_.starts().size() - before, c.starts);
    if (c.message.empty()) {
      ASSERT_TRUE(proof) << proof.error().message;
      EXPECT_EQ(proof->build, c.build);
      // For the copy this identity is taken over from the reference; for the other build it was
      // read from its own signature.
      EXPECT_EQ(proof->publisher, reference->publisher);
    } else {
      ASSERT_FALSE(proof);
      EXPECT_EQ(proof.error().message, c.message);
    }
  }
}

}  // namespace
}  // namespace norva::setup

#endif  // _WIN32
