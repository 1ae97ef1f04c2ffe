/*
 * Tests the launcher checks from opening the file to comparing the activated copy with its source.
 * The first group covers which files open_locked_launcher accepts and what its handle blocks. The
 * CandidateTest group first proves a reference image with verify_embedded_launcher, then measures
 * other files against that proof, with signature verdicts scripted per file digest. Counting
 * program starts shows that refused candidates are turned away before they are run.
 */
#include "setup/src/setup_launcher_probe.h"

#include <gtest/gtest.h>

#include "base/crypto/crypto.h"
#include "platform/fs.h"
#include "setup/src/setup_launcher_probe_seam.h"
#include "setup/src/setup_test_support.h"

namespace norva::setup {
namespace {

using namespace norva::setup::test;

// ---- open_locked_launcher -------------------------------------------------------------------

TEST(OpenLockedLauncher, RefusesWhatIsNoLauncherFile) {
  TempDir dir;
  write_file(dir / "empty.exe", "");
  write_file(dir / "one.exe", "x");
  ASSERT_TRUE(platform::create_directory(dir / "folder.exe"));
  // Sparse files: the size is what counts.
  write_file(dir / "max.exe", "");
  // The largest accepted size, with its neighbour one byte larger below: the limit itself still
  // opens.
  fs::resize_file(dir / "max.exe", kMaxLauncherBytes);
  write_file(dir / "over.exe", "");
  fs::resize_file(dir / "over.exe", kMaxLauncherBytes + 1);

  struct Case {
    std::string name;
    std::string message;  // empty: opens
    // Compared only when a message is expected; in the rows that open it is a filler.
    LauncherProbeErrorKind kind;
  };
  // A missing parent folder must give the same answer as a missing file, absent, so that callers
  // need not tell the two apart.
  const Case cases[] = {
      {"absent.exe", "launcher absent", LauncherProbeErrorKind::absent},
      {"empty.exe", "launcher is empty", LauncherProbeErrorKind::invalid},
      {"one.exe", "", LauncherProbeErrorKind::unavailable},
      {"max.exe", "", LauncherProbeErrorKind::unavailable},
      {"over.exe", "launcher size exceeds the inspected format", LauncherProbeErrorKind::unavailable},
      {"folder.exe", "launcher is not a regular non-reparse file", LauncherProbeErrorKind::unavailable},
      {"missing-folder/x.exe", "launcher absent", LauncherProbeErrorKind::absent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = open_locked_launcher(dir / c.name);
    if (c.message.empty()) {
      ASSERT_TRUE(opened) << opened.error().message;
      // The result carries the resolved path, not the one passed in, so the expectation is
      // resolved the same way.
      EXPECT_EQ(opened->path, platform::final_path(dir / c.name).value());
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().message, c.message);
      EXPECT_EQ(opened.error().kind, c.kind);
    }
  }
}

// The target is an ordinary file that would open by itself, so the refusal shows that the link is
// examined and not followed.
TEST(OpenLockedLauncher, LinkIsRefusedAsItself) {
  TempDir dir;
  write_file(dir / "target.exe", "launcher");
  if (!platform::test::make_file_link(dir / "target.exe", dir / "link.exe")) GTEST_SKIP() << "no links here";
  auto opened = open_locked_launcher(dir / "link.exe");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "launcher is not a regular non-reparse file");
  EXPECT_EQ(opened.error().kind, LauncherProbeErrorKind::unavailable);
}

#ifdef _WIN32
// While the locked handle lives, nobody writes or deletes the file; afterwards both work again.
TEST(OpenLockedLauncher, HeldFileCannotBeWrittenOrDeleted) {
  TempDir dir;
  write_file(dir / "l.exe", "launcher");
  {
    auto opened = open_locked_launcher(dir / "l.exe");
    ASSERT_TRUE(opened);
    auto writer = platform::File::open(dir / "l.exe", {.access = platform::FileAccess::write});
    EXPECT_FALSE(writer);
    EXPECT_FALSE(platform::remove_file(dir / "l.exe"));
    // Renaming needs delete access on Windows, so the held handle blocks it too; otherwise another
    // file could take the checked name.
    EXPECT_FALSE(platform::rename_no_replace(dir / "l.exe", dir / "moved.exe"));
    // Reading stays possible while the handle is held.
    EXPECT_EQ(read_all(dir / "l.exe"), "launcher");
  }
  // The handle ended with the block above. This writer is a temporary that closes with the
  // statement, so it does not stand in the way of the removal that follows.
  EXPECT_TRUE(platform::File::open(dir / "l.exe", {.access = platform::FileAccess::write}));
  EXPECT_TRUE(platform::remove_file(dir / "l.exe"));
}
#endif

// ---- verification against a reference, with scripted Authenticode verdicts --------------------

constexpr std::string_view kOtherBuild = "windows-x86_64-ambervoltic-beta-launcher-0.2.0-aaaaaaaaaaaa";

// Holds five launcher images patched from one fake program. Their answers differ, so their bytes
// and digests differ, and each can be given a verdict of its own in the script. Tests script the
// verdicts first, then call reference_proof, then check candidates against that proof.
class CandidateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reference_ = *testing_support::patch_fake_launcher(fake_launcher_program(), {selfcheck_line(kReferenceBuild)});
    other_ = *testing_support::patch_fake_launcher(fake_launcher_program(), {selfcheck_line(kOtherBuild)});
    // Same behaviour, different bytes: a launcher that prints the other build with a CRLF.
    other2_ = *testing_support::patch_fake_launcher(
        fake_launcher_program(), {"norva-ambervoltic-launcher-selfcheck-ok " + std::string(kOtherBuild) + "\r\n"});
    // This image and the next report the same build as other_, as trailing line ends are stripped;
    // only the digest changes.
    other3_ = *testing_support::patch_fake_launcher(
        fake_launcher_program(), {"norva-ambervoltic-launcher-selfcheck-ok " + std::string(kOtherBuild) + "\n\n"});
    other4_ = *testing_support::patch_fake_launcher(
        fake_launcher_program(), {"norva-ambervoltic-launcher-selfcheck-ok " + std::string(kOtherBuild) + "\r\n\r\n"});
  }

  // Writes the reference image to disk and proves it against the same bytes in memory. The verdict
  // is read during the call, so a test must script it beforehand.
  ProbeResult<LauncherProof> reference_proof() {
    write_program(dir_ / "payload.exe", reference_);
    return verify_embedded_launcher(dir_ / "payload.exe", as_bytes(reference_));
  }

  // Declared first because the counter and the script take paths inside it; members are destroyed
  // in reverse order, so the folder also goes last.
  TempDir dir_;
  StartCounter counter_{dir_ / "starts"};
  ScriptedAuthenticode script_{dir_ / "authenticode.txt"};
  ScopedVariable selfcheck_time_{testing_seam::kSelfcheckTimeVariable, kTestSelfcheckMs};
  std::string reference_, other_, other2_, other3_, other4_;
};

// Identical bytes pass without a start, a different build passes only with the same subject and
// key, and everything else in the table is refused unstarted.
TEST_F(CandidateTest, CandidatesAgainstAPublisherReference) {
  script_.signer(reference_, "subject A", "key A");
  script_.signer(other_, "subject A", "key A");
  script_.hresult(other2_, "800B0100");            // unsigned
  script_.signer(other3_, "subject B", "key B");   // another publisher
  script_.signer(other4_, "subject A", "key A2");  // A's name, another key
  auto reference = reference_proof();
  ASSERT_TRUE(reference) << reference.error().message;
  EXPECT_EQ(reference->build, kReferenceBuild);
  ASSERT_TRUE(reference->publisher);
  EXPECT_EQ(reference->size, reference_.size());
  // Proving the reference ran it once; the candidates are therefore counted as differences from
  // here on.
  ASSERT_EQ(counter_.starts().size(), 1u);

  struct Case {
    std::string name;
    const std::string* content;
    std::string build;    // accepted with this build
    std::string message;  // else this error
    LauncherProbeErrorKind kind;
    // An identical copy has 0 starts yet reports a build, which must therefore come from the
    // reference proof.
    size_t starts;  // starts of this candidate
  };
  const auto unavailable = LauncherProbeErrorKind::unavailable;
  const Case cases[] = {
      {"identical copy", &reference_, std::string(kReferenceBuild), "", unavailable, 0},
      {"other build signed A", &other_, std::string(kOtherBuild), "", unavailable, 1},
      {"unsigned", &other2_, "", "installed launcher Authenticode could not be established",
       LauncherProbeErrorKind::invalid, 0},
      {"publisher B", &other3_, "", "installed launcher publisher identity differs", unavailable, 0},
      {"A's subject, other key", &other4_, "", "installed launcher publisher identity differs", unavailable, 0},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_ / ("candidate-" + std::to_string(index++) + ".exe");
    write_program(path, *c.content);
    // Taken after the file is written and directly before the check, so the difference below
    // belongs to this candidate alone.
    const size_t before = counter_.starts().size();
    auto proof = verify_launcher_candidate(path, *reference);
    EXPECT_EQ(counter_.starts().size() - before, c.starts);
    if (c.message.empty()) {
      ASSERT_TRUE(proof) << proof.error().message;
      EXPECT_EQ(proof->build, c.build);
      EXPECT_EQ(proof->size, c.content->size());
      EXPECT_EQ(proof->path, platform::final_path(path).value());
      EXPECT_EQ(proof->publisher, reference->publisher);
    } else {
      ASSERT_FALSE(proof);
      EXPECT_EQ(proof.error().message, c.message);
      EXPECT_EQ(proof.error().kind, c.kind);
      // The same refusal through verify_candidate_file: the kind unavailable becomes failed, and
      // invalid becomes rejected. In this table only the unsigned file is rejected.
      auto mapped = verify_candidate_file(path, *reference);
      EXPECT_EQ(mapped.outcome, c.kind == unavailable ? CandidateVerification::Outcome::failed
                                                      : CandidateVerification::Outcome::rejected);
    }
  }
}

// The image's publisher unknown for a tolerable reason: its own proof is made without one; an
// identical copy still passes, any other file is refused unstarted.
TEST_F(CandidateTest, ReferenceWithoutPublisher) {
  script_.hresult(reference_, "800B010A");  // CERT_E_CHAINING
  // The other launcher has a good signature of its own, so its refusal below comes from the
  // reference having no publisher to compare with.
  script_.signer(other_, "subject A", "key A");
  auto reference = reference_proof();
  ASSERT_TRUE(reference) << reference.error().message;
  EXPECT_FALSE(reference->publisher);

  write_program(dir_ / "same.exe", reference_);
  auto same = verify_launcher_candidate(dir_ / "same.exe", *reference);
  ASSERT_TRUE(same) << same.error().message;
  EXPECT_FALSE(same->publisher);
  EXPECT_EQ(same->build, kReferenceBuild);

  write_program(dir_ / "other.exe", other_);
  // Equal counts before and after prove that the refused file was not run.
  const size_t before = counter_.starts().size();
  auto other = verify_launcher_candidate(dir_ / "other.exe", *reference);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "embedded publisher could not be established from cached trust");
  EXPECT_EQ(counter_.starts().size(), before);
}

// Sorts result codes for the embedded image into three groups: refused as invalid, accepted
// without a publisher, and refused as unavailable.
TEST_F(CandidateTest, EmbeddedImageVerdicts) {
  struct Case {
    std::string code;
    std::string message;  // empty: accepted without a publisher
    LauncherProbeErrorKind kind;
  };
  // The last row is refused with the same message as the first two but another kind, so message
  // and kind must both be checked.
  const Case cases[] = {
      {"800B0100", "installed launcher Authenticode could not be established", LauncherProbeErrorKind::invalid},
      {"80096010", "installed launcher Authenticode could not be established", LauncherProbeErrorKind::invalid},
      {"800B0109", "", LauncherProbeErrorKind::unavailable},
      {"80092013", "", LauncherProbeErrorKind::unavailable},
      {"800B0101", "installed launcher Authenticode could not be established", LauncherProbeErrorKind::unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // A script file per code keeps the verdict of one round out of the next.
    ScriptedAuthenticode script(dir_ / ("script-" + c.code));
    script.hresult(reference_, c.code);
    (void)platform::remove_file(dir_ / "payload.exe");
    auto proof = reference_proof();
    if (c.message.empty()) {
      ASSERT_TRUE(proof) << proof.error().message;
      EXPECT_FALSE(proof->publisher);
    } else {
      ASSERT_FALSE(proof);
      EXPECT_EQ(proof.error().message, c.message);
      EXPECT_EQ(proof.error().kind, c.kind);
      // The error must keep the code itself: "800B0100" read in base 16 is 0x800B0100, or
      // 2148204800.
      EXPECT_EQ(proof.error().hresult, std::stoul(c.code, nullptr, 16));
    }
  }
}

TEST_F(CandidateTest, EmbeddedImageMustMatchTheFile) {
  script_.signer(reference_, "subject A", "key A");
  write_program(dir_ / "payload.exe", reference_);
  std::string changed = reference_;
  // Flips one bit in the middle and keeps the size, so only a comparison of the contents can
  // notice it.
  changed[changed.size() / 2] ^= 1;
  auto differs = verify_embedded_launcher(dir_ / "payload.exe", as_bytes(changed));
  ASSERT_FALSE(differs);
  EXPECT_EQ(differs.error().message, "embedded launcher bytes changed");
  EXPECT_EQ(differs.error().kind, LauncherProbeErrorKind::invalid);
  // One byte short, so here the sizes differ already.
  auto shorter = verify_embedded_launcher(dir_ / "payload.exe", as_bytes(std::string_view(reference_).substr(1)));
  ASSERT_FALSE(shorter);
  EXPECT_EQ(shorter.error().message, "embedded launcher bytes changed");
  // An empty image has a message of its own instead of being reported as changed.
  auto empty = verify_embedded_launcher(dir_ / "payload.exe", {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "embedded launcher bytes invalid");
  // None of the three mismatches may run the file, although its scripted signature is good.
  EXPECT_TRUE(counter_.starts().empty());
}

#ifndef _WIN32
// Without a scripted verdict Linux has no Authenticode: the image has no publisher, a differing
// launcher is refused.
TEST_F(CandidateTest, WithoutAuthenticodeOnlyTheImageItselfPasses) {
  // No verdict is scripted here, so the system's own answer applies.
  auto reference = reference_proof();
  ASSERT_TRUE(reference) << reference.error().message;
  EXPECT_FALSE(reference->publisher);
  write_program(dir_ / "other.exe", other_);
  auto other = verify_launcher_candidate(dir_ / "other.exe", *reference);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "Authenticode is not available on this system");
  EXPECT_EQ(other.error().kind, LauncherProbeErrorKind::unavailable);
  EXPECT_FALSE(other.error().hresult);
}
#endif

// ---- the written file against its source -----------------------------------------------------

TEST_F(CandidateTest, ActivatedFileMustEqualTheSource) {
  script_.signer(reference_, "subject A", "key A");
  auto reference = reference_proof();
  ASSERT_TRUE(reference);
  write_program(dir_ / "copy.exe", reference_);
  // Makes a fresh proof for each check, since one of them is consumed per call. If the copy fails
  // verification, value() throws and the test fails.
  auto proof = [&] { return verify_launcher_candidate(dir_ / "copy.exe", *reference).value(); };

  {
    auto same = check_activated_matches_proof(proof(), kReferenceBuild, dir_ / "copy.exe", as_bytes(reference_));
    ASSERT_TRUE(same) << same.error();
  }

  // Only the expected build differs here; path and bytes are the good ones.
  auto other_build = check_activated_matches_proof(proof(), kOtherBuild, dir_ / "copy.exe", as_bytes(reference_));
  ASSERT_FALSE(other_build);
  EXPECT_EQ(other_build.error(), "launcher ativado diverge da copia verificada");

  // Now the build is right and only the source bytes differ; both give the same message.
  auto other_bytes = check_activated_matches_proof(proof(), kReferenceBuild, dir_ / "copy.exe", as_bytes(other_));
  ASSERT_FALSE(other_bytes);
  EXPECT_EQ(other_bytes.error(), "launcher ativado diverge da copia verificada");

  // A file that cannot be read is reported with the system's error, not as a difference.
  auto missing = check_activated_matches_proof(proof(), kReferenceBuild, dir_ / "absent.exe", as_bytes(reference_));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("nao foi possivel conferir o launcher: ")) << missing.error();
  EXPECT_NE(missing.error().find("(os error "), std::string::npos);

  // Proof and expected build agree on this text, so it is the form of the build that is refused,
  // with another message than a difference.
  LauncherProof bad = proof();
  bad.build = "something-else";
  auto unparsable =
      check_activated_matches_proof(std::move(bad), "something-else", dir_ / "copy.exe", as_bytes(reference_));
  ASSERT_FALSE(unparsable);
  EXPECT_EQ(unparsable.error(), "identidade do launcher pertence a outro produto ou alvo");
}

TEST(RepairStartError, CarriesTheSystemText) {
  // The message and the number 5 must both appear in the text, the number in the trailing "(os
  // error 5)".
  base::Error error = base::Error::from_os({5, base::OsErrorKind::access_denied, "Access is denied."});
  EXPECT_EQ(repair_start_error(error), "nao foi possivel iniciar o reparo: Access is denied. (os error 5)");
}

}  // namespace
}  // namespace norva::setup
