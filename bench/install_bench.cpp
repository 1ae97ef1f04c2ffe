// Times one extraction, one download or one reuse of the runtime copy and prints the seconds.
//
//   norva_install_bench extract <package.zip> <staging folder>
//   norva_install_bench download <package.zip> <sha256> <destination>
//   norva_install_bench runtime <package root> <versions/BUILD>
//   norva_install_bench kept <package root> <versions/BUILD>
//
// "runtime" first brings the runtime copy in line (untimed), then times the proof that it is
// current, which every launch pays. "kept" times the check of a build folder against what its
// install wrote (its manifest and entry point, then the inventory of the folder, hashed): what a copy
// kept after a failed first boot passes before it boots again, and what the active build's folder is
// checked with after a boot that failed.
//
// The download goes through the launcher's own default client to the CDN of
// the local release world, which bench/run has started; the package is
// scripted there as kUrl, where bench/run's curl fetches it too.
#include <chrono>
#include <cstdio>
#include <string>

#include "launcher/src/install/adoption.h"
#include "launcher/src/install/build_folder.h"
#include "launcher/src/install/download.h"
#include "launcher/src/install/extraction.h"
#include "launcher/src/install/runtime.h"
#include "launcher/src/install/runtime_inventory.h"
#include "launcher/src/release/http_clients.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "testing/release_world/world_client.h"

namespace {

using namespace norva;
using Clock = std::chrono::steady_clock;

int report(const char* what, Clock::time_point start, const base::Result<void>& done) {
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!done) {
    std::fprintf(stderr, "%s failed: %s\n", what, done.error().to_string().c_str());
    return 1;
  }
  std::printf("%.3f\n", seconds);
  return 0;
}

int extract(const char* package, const char* staging) {
  auto size = platform::status(platform::path_from_utf8(package));
  if (!size) return report("extract", Clock::now(), std::unexpected(size.error()));
  auto start = Clock::now();
  auto done =
      launcher::extract_package(platform::path_from_utf8(package), platform::path_from_utf8(staging), size->size);
  return report("extract", start, done ? base::Result<void>() : std::unexpected(done.error()));
}

constexpr const char* kHost = "cdn.norva.test";
constexpr const char* kPath = "/bench/package.zip";

int download(const char* package, const char* sha256, const char* destination) {
  auto size = platform::status(platform::path_from_utf8(package));
  if (!size) return report("download", Clock::now(), std::unexpected(size.error()));
  auto world = release_world::ReleaseWorld::connect();
  if (!world) return report("world", Clock::now(), std::unexpected(world.error()));
  if (auto scripted = world->script(kHost, kPath, nlohmann::json::array({{{"bodyFile", package}}})); !scripted)
    return report("world", Clock::now(), scripted);
  auto clients = launcher::build_http_clients();
  if (!clients) return report("clients", Clock::now(), std::unexpected(clients.error()));
  launcher::UpdateArtifact artifact{"1.0.0", "bench", std::string("https://") + kHost + kPath, sha256, size->size};
  auto start = Clock::now();
  auto done = launcher::download_artifact(clients->defaultClient, artifact, platform::path_from_utf8(destination));
  return report("download", start, done);
}

int runtime(const char* root_text, const char* relative_dir) {
  const auto root = platform::path_from_utf8(root_text);
  auto build = launcher::adopt_preinstalled_package(root, relative_dir);
  if (!build) return report("adopt", Clock::now(), std::unexpected(build.error()));
  if (auto first = launcher::prepare_runtime(root, *build); !first)
    return report("first prepare", Clock::now(), std::unexpected(first.error()));
  auto start = Clock::now();
  auto again = launcher::prepare_runtime(root, *build);
  return report("reuse", start, again ? base::Result<void>() : std::unexpected(again.error()));
}

int kept(const char* root_text, const char* relative_dir) {
  const auto root = platform::path_from_utf8(root_text);
  auto build = launcher::adopt_preinstalled_package(root, relative_dir);
  if (!build) return report("adopt", Clock::now(), std::unexpected(build.error()));
  // What the install would have recorded, untimed.
  auto written = launcher::inventory_tree(root / platform::path_from_utf8(relative_dir),
                                          launcher::InventoryMode::package);
  if (!written) return report("inventory", Clock::now(), std::unexpected(written.error()));
  auto start = Clock::now();
  return report("kept", start, launcher::check_build_folder(root, *build, launcher::inventory_sha256_hex(*written)));
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "extract" && argc == 4) return extract(argv[2], argv[3]);
  if (mode == "download" && argc == 5) return download(argv[2], argv[3], argv[4]);
  if (mode == "runtime" && argc == 4) return runtime(argv[2], argv[3]);
  if (mode == "kept" && argc == 4) return kept(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: norva_install_bench extract <package> <staging>\n"
               "       norva_install_bench download <package> <sha256> <destination>\n"
               "       norva_install_bench runtime <package root> <versions/BUILD>\n"
               "       norva_install_bench kept <package root> <versions/BUILD>\n");
  return 2;
}
