/*
 * Runs record_client_exit against a temporary directory and a fixed clock, then reads back what
 * reached the launcher spool. The tests start from one acceptable exit and change it: the first
 * two check the recorded event, and the last changes one value per row and expects nothing to be
 * written.
 */
#include "diagnostics/src/lib/client_exit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/time/clock.h"
#include "diagnostics/src/lib/event.h"
#include "diagnostics/src/lib/spool.h"
#include "diagnostics/src/test_support.h"

namespace norva::diagnostics {
namespace {

// Milliseconds since the Unix epoch, as occurredAtMs holds them.
constexpr uint64_t kNow = 1'700'000'000'000;

class ClientExitTest : public test::TempDirTest {
 protected:
  // Passes every check as it stands, so a refusal in a test comes from the value that test
  // changed. The installation id holds capitals, digits, '-' and '_' to cover the permitted
  // characters.
  ClientExit valid() const {
    ClientExit exit;
    exit.directory = dir_;
    exit.installationId = "install_ABCdef012-_x";
    exit.runId = "run_0123456789abcdef0123456789abcdef";
    exit.buildId = "client-1.4.0_b";
    exit.backend = "dx11-fl10_1";
    exit.software = true;
    exit.checkpoint = "boot-confirmed";
    exit.processId = 4242;
    exit.exitCode = 1;
    return exit;
  }

  // The one event written, or nothing when none was.
  std::optional<Event> only_event() const {
    // Two files count as a failure just like none, so a test that gets an event also knows it was
    // recorded once. The size check also makes it valid to dereference begin().
    auto all = launcher_names();
    if (all.size() != 1) return std::nullopt;
    auto event = read_event(read("launcher/" + *all.begin()));
    return event ? std::optional<Event>(*event) : std::nullopt;
  }

  std::set<std::string> launcher_names() const { return names_in(launcher_spool_directory(dir_)); }

  // Holds the time at kNow while the fixture lives, which lets the test compare occurredAtMs
  // exactly.
  base::ScopedTestClock clock_{kNow};
};

TEST_F(ClientExitTest, RecordsOneRuntimeErrorWithItsFailure) {
  record_client_exit(valid());
  auto event = only_event();
  ASSERT_TRUE(event);
  EXPECT_EQ(*launcher_names().begin(), event->eventId + ".json");
  EXPECT_EQ(event->schemaVersion, 1);
  EXPECT_EQ(event->runId, "run_0123456789abcdef0123456789abcdef");
  EXPECT_EQ(event->installationId, "install_ABCdef012-_x");
  EXPECT_EQ(event->buildId, "client-1.4.0_b");
  EXPECT_EQ(event->source, "launcher");
  EXPECT_EQ(event->kind, "runtime-error");
  EXPECT_EQ(event->game, Game::tovrel);
  // The recorder sets no account, so binding_allows lets the event go out without any binding.
  EXPECT_FALSE(event->expectedAccountId);
  EXPECT_EQ(event->occurredAtMs, kNow);
  std::string data;
  json::write_value(data, event->data);
  EXPECT_EQ(data, R"({"backend":"dx11-fl10_1","codes":[],"failure":{"checkpoint":"boot-confirmed","exitCode":1,)"
                  R"("processId":4242,"reason":"nonzero-exit","stage":"runtime-supervision"},"outcome":"process-exit",)"
                  R"("software":true})");
}

TEST_F(ClientExitTest, ExitCodeIsSignedAndTheStartupContextIsAttached) {
  ClientExit exit = valid();
  // The same 32 bits read as signed: 3221225477 - 4294967296 = -1073741819, the number expected in
  // "exitCode" below.
  exit.exitCode = static_cast<int32_t>(uint32_t{3221225477u});
  exit.checkpoint = "boot-deferred";
  exit.startup = unknown_startup_context();
  exit.startup->launchKind = "update";
  record_client_exit(exit);
  auto event = only_event();
  ASSERT_TRUE(event);
  const json::Object& data = *event->data.if_object();
  EXPECT_EQ(*data.find("failure")->if_object()->find("exitCode"), json::Value(-1073741819));
  EXPECT_EQ(*data.find("failure")->if_object()->find("checkpoint"), json::Value("boot-deferred"));
  // Must be an ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(data.find("startup"), nullptr);
  EXPECT_EQ(*data.find("startup")->if_object()->find("launchKind"), json::Value("update"));
  // "startup" sorts after "software" ('t' after 'o'), so in key order it is the last member.
  EXPECT_EQ(data.members().back().key, "startup");
}

TEST_F(ClientExitTest, RefusedValuesRecordNothing) {
  struct Case {
    const char* what;
    std::function<void(ClientExit&)> change;
  };
  // The lengths are chosen so that one rule alone refuses the id: "install_" with 121 letters is
  // 129 bytes, one over the limit, and "installX12345678" has the permitted 16 bytes but the wrong
  // prefix. The missing directory is absolute and passes the value checks; it is the spool call,
  // told not to create folders, that leaves it unwritten.
  const Case cases[] = {
      {"exit code 0", [](ClientExit& e) { e.exitCode = 0; }},
      {"installation id of 15 bytes", [](ClientExit& e) { e.installationId = "install_1234567"; }},
      {"installation id with a dot", [](ClientExit& e) { e.installationId = "install_1234567.8"; }},
      {"installation id with a blank", [](ClientExit& e) { e.installationId = "install_1234567 8"; }},
      {"installation id of 129 bytes", [](ClientExit& e) { e.installationId = "install_" + std::string(121, 'a'); }},
      {"installation id without prefix", [](ClientExit& e) { e.installationId = "installX12345678"; }},
      {"run id in capitals", [](ClientExit& e) { e.runId = "run_0123456789ABCDEF0123456789abcdef"; }},
      {"build id with a blank", [](ClientExit& e) { e.buildId = "client 1"; }},
      {"empty build id", [](ClientExit& e) { e.buildId = ""; }},
      {"backend in capitals", [](ClientExit& e) { e.backend = "DX12"; }},
      {"unknown backend", [](ClientExit& e) { e.backend = "d3d11"; }},
      {"unknown checkpoint", [](ClientExit& e) { e.checkpoint = "boot-started"; }},
      {"process id 0", [](ClientExit& e) { e.processId = 0; }},
      {"relative directory that exists", [](ClientExit& e) { e.directory = std::filesystem::relative(e.directory); }},
      {"missing directory", [](ClientExit& e) { e.directory /= "missing"; }},
      {"invalid startup context",
       [](ClientExit& e) {
         // The test above records this context with another launchKind, so the row depends on
         // requestedSoftware being what validation refuses.
         e.startup = unknown_startup_context();
         e.startup->requestedSoftware = false;
       }},
  };
  for (const Case& c : cases) {
    // Each row changes a fresh copy, but the directory is shared by the whole loop: a file written
    // by one row would fail the later rows too, so the first message names the cause.
    ClientExit exit = valid();
    c.change(exit);
    record_client_exit(exit);
    EXPECT_TRUE(names().empty()) << c.what;
  }
}

}  // namespace
}  // namespace norva::diagnostics
