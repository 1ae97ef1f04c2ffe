/*
 * Answers the self-check on standard output and turns a failed result into an error line and exit
 * status 1.
 */
#include "launcher/src/core/launcher_main.h"

#include <cstdio>

#include "norva/build_config.h"

namespace norva::launcher {
namespace {

// The explicit length writes embedded zero bytes too; the flush hands the text on before the
// caller continues.
void write_stream(FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

base::Result<void> run_launcher(const Arguments& args) {
  // The self-check answers before anything else: no folder, lock or file.
  if (!args.empty() && args[0] == "--selfcheck") {
    write_stream(stdout, std::string(kSelfcheckToken) + " " + config::kLauncherBuildIdentity + "\n");
    return {};
  }
  return {};
}

int launcher_main(const Arguments& args) {
  auto result = run_launcher(args);
  if (result) return 0;
  write_stream(stderr, "Tovrel Launcher: " + result.error().to_string() + "\n");
  return 1;
}

}  // namespace norva::launcher
