// The selection digest over the four runtime files, against `cat … | sha256sum` of the same files:
// 10 MiB and 256 MiB in all. Best of [rounds] with a warm page cache.
//
//   norva_selection_digest_bench <work folder> [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/crypto/crypto.h"
#include "launcher/src/graphics/records/compatibility_key.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace {

using namespace norva;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Index i here pairs with sizes[i] in make_files, and the shell command names the files in this
// same order.
const char* const kFiles[] = {"angle-d3d11/av_libGLESv2.dll", "skia-gpu/msvcp140.dll", "skia-gpu/vcruntime140.dll",
                              "skia-gpu/vcruntime140_1.dll"};

// Rebuilds the folder from nothing, since each file is opened with create_new. Stops with false at
// the first failed step and leaves what it has written.
bool make_files(const fs::path& folder, const uint64_t (&sizes)[4]) {
  (void)platform::remove_tree(folder);
  // One random 1 MiB block is repeated through all four files, so making 256 MiB needs only 1 MiB
  // of memory. The repetition does not favour either side, as SHA-256 does the same work for any
  // content.
  std::string chunk(1 << 20, '\0');
  base::random_bytes(std::span(reinterpret_cast<uint8_t*>(chunk.data()), chunk.size()));
  for (int i = 0; i < 4; ++i) {
    fs::path path = folder / kFiles[i];
    if (!platform::create_directories(path.parent_path())) return false;
    auto file =
        platform::File::open(path, {.access = platform::FileAccess::write, .creation = platform::Creation::create_new});
    if (!file) return false;
    // Writes whole chunks and then the rest: a 2 MiB file takes two full writes, while a size that
    // is no multiple of 1 MiB would end with a shorter one.
    for (uint64_t left = sizes[i]; left > 0;) {
      uint64_t n = std::min<uint64_t>(left, chunk.size());
      if (!file->write_all(std::string_view(chunk).substr(0, n))) return false;
      left -= n;
    }
  }
  return true;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: norva_selection_digest_bench <work folder> [rounds]\n");
    return 2;
  }
  const fs::path work = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  constexpr uint64_t MiB = 1 << 20;
  // The first set adds up to 4 + 2 + 2 + 2 = 10 MiB, the second to 4 x 64 = 256 MiB.
  const uint64_t sets[][4] = {{4 * MiB, 2 * MiB, 2 * MiB, 2 * MiB}, {64 * MiB, 64 * MiB, 64 * MiB, 64 * MiB}};
  for (const auto& sizes : sets) {
    const fs::path folder = work / "runtime";
    if (!make_files(folder, sizes)) return 1;
    std::string command = "cat";
    for (const char* name : kFiles) command += " '" + (folder / name).string() + "'";
    command += " | sha256sum > /dev/null";
    // Larger than a real round, so the first measured time replaces it in std::min.
    double ours = 1e9, theirs = 1e9;
    for (int i = 0; i < rounds; ++i) {
      auto start = Clock::now();
      if (!launcher::selection_digest(folder)) return 1;
      ours = std::min(ours, seconds_since(start));
      start = Clock::now();
      // This time also holds the start of the shell, cat and sha256sum, which weighs more in the
      // 10 MiB set than in the 256 MiB one.
      if (std::system(command.c_str()) != 0) return 1;
      theirs = std::min(theirs, seconds_since(start));
    }
    uint64_t total = sizes[0] + sizes[1] + sizes[2] + sizes[3];
    std::printf("%llu MiB: selection_digest %.4f s, cat | sha256sum %.4f s, ratio %.2f (target <= 1.20)\n",
                static_cast<unsigned long long>(total / MiB), ours, theirs, ours / theirs);
    (void)platform::remove_tree(folder);
  }
  return 0;
}
