// A short launcher-like run for upload_exit_test: starts a diagnostics run
// against the local release world, records three events, asks for a flush
// and ends, through the launcher's exit path, while the upload is in flight.
//
//   upload_exit_probe <spool folder> stall|stream <ms to wait after the flush>
//
// Exit status 3 when the run went as planned, 2 when its set-up failed.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/process_exit.h"
#include "diagnostics/src/lib/diagnostics_client.h"
#include "diagnostics/src/lib/run.h"
#include "norva/build_config.h"
#include "testing/release_world/world_client.h"

namespace {

constexpr int kDone = 3;
constexpr int kSetupFailed = 2;

int fail(const std::string& why) {
  std::fprintf(stderr, "upload_exit_probe: %s\n", why.c_str());
  return kSetupFailed;
}

int run(int argc, char** argv) {
  using namespace norva;
  if (argc != 4) return fail("usage: upload_exit_probe <folder> stall|stream <ms>");
  const std::string mode = argv[2];
  const int wait_ms = std::stoi(argv[3]);
  auto world = release_world::ReleaseWorld::connect();
  if (!world) return fail(world.error().to_string());
  // stall: the answer's head never comes; stream: a long body the client
  // reads record by record.
  const nlohmann::json answer = mode == "stall" ? nlohmann::json{{"delay", 30}}
                                                : nlohmann::json{{"bodySize", 8 << 20}, {"chunked", true}};
  if (auto r = world->script(config::kApiHost, std::string(diagnostics::kDiagnosticsPath), {answer}, "POST"); !r) {
    return fail(r.error().to_string());
  }
  diagnostics::test_hooks::set_diagnostics_origin(std::string("https://") + config::kApiHost);
  diagnostics::start_diagnostics("install_exitprobe0000000", "b1", "launcher", argv[1], std::nullopt);
  for (int i = 0; i < 3; ++i) {
    diagnostics::record_launcher_event("runtime-error", diagnostics::json_string_value("probe"), "b1");
  }
  diagnostics::request_flush();
  // The upload thread is now connecting, in the TLS handshake or waiting
  // for the answer, depending on the wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
  return kDone;
}

}  // namespace

int main(int argc, char** argv) { norva::base::exit_process(run(argc, argv)); }
