// The setup's check of a launcher copy identical to the carried image, against `sha256sum` of the
// same file: both read 64 MiB and hash it. Best of --rounds with a warm page cache.
//
//   norva_setup_bench <work folder> [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/crypto/crypto.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "setup/src/setup_launcher_probe.h"

namespace {

using namespace norva;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: norva_setup_bench <work folder> [rounds]\n");
    return 2;
  }
  const fs::path work = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  (void)platform::create_directories(work);
  const fs::path reference_path = work / "reference.exe", copy_path = work / "copy.exe";

  // Both files get these same bytes at the full permitted size, so the check has to go through the
  // whole copy before it can call it identical.
  std::string image(setup::kMaxLauncherBytes, '\0');
  base::random_bytes(std::span(reinterpret_cast<uint8_t*>(image.data()), image.size()));
  // Files left by an earlier run are removed first because create_new is used below. On a first
  // run there is nothing to remove, so that result is ignored.
  for (const fs::path& path : {reference_path, copy_path}) {
    (void)platform::remove_file(path);
    auto file =
        platform::File::open(path, {.access = platform::FileAccess::write, .creation = platform::Creation::create_new});
    if (!file || !file->write_all(image)) return 1;
  }

  // The reference proof as verify_embedded_launcher makes it, without the self-check run.
  auto locked = setup::open_locked_launcher(reference_path);
  if (!locked) return 1;
  // The expected digest comes from the bytes in memory, not from reading the reference file back.
  base::Sha256 hasher;
  hasher.update(image);
  // The opened file moves into the proof and stays with it through all rounds. The digest and size
  // are taken here, so the image must still be whole at this point.
  setup::LauncherProof reference{locked->path, "windows-x86_64-ambervoltic-beta-launcher-0.1.2-53caff6b4c76",
                                 std::nullopt, hasher.finish(),
                                 image.size(), std::move(locked->file)};
  // clear() alone keeps the capacity; shrink_to_fit() asks for the memory back before the timed
  // rounds begin.
  image.clear();
  image.shrink_to_fit();

  double ours = 1e9, theirs = 1e9;
  // Hashes the copy, the same file that verify_launcher_candidate checks, so both sides read the
  // same data.
  const std::string command = "sha256sum '" + copy_path.string() + "' > /dev/null";
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    auto proof = setup::verify_launcher_candidate(copy_path, reference);
    // The time is stored before the result is checked, which keeps the check out of it. A failed
    // round ends the program, so its time is never printed.
    ours = std::min(ours, seconds_since(start));
    if (!proof) {
      std::fprintf(stderr, "verification failed: %s\n", proof.error().message.c_str());
      return 1;
    }
    start = Clock::now();
    if (std::system(command.c_str()) != 0) return 1;
    theirs = std::min(theirs, seconds_since(start));
  }
  // The ratio is only reported: a slow result does not change the exit code.
  std::printf("verify_launcher_candidate %.4f s, sha256sum %.4f s, ratio %.2f\n", ours, theirs, ours / theirs);
  (void)platform::remove_file(reference_path);
  (void)platform::remove_file(copy_path);
  return 0;
}
