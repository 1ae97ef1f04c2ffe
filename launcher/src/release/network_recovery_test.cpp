/*
 * Covers the decisions recovery rests on: which failures justify another route, which addresses
 * may be pinned, and when a worker must not start. The errors are built by hand and the worker
 * cases return before a thread exists, so the tests need no network. Both worker cases also check
 * that the shared counter ends where it should.
 */
#include "launcher/src/release/network_recovery.h"

#include <gtest/gtest.h>

#include "norva/build_config.h"

namespace norva::launcher {
namespace {

using http::CertificateProblem;
using http::FailureKind;
using http::IoKind;

// The defaults describe a failure without socket, certificate or name detail, so a table row
// spells out just what matters to it.
http::HttpError error(FailureKind kind, bool connecting, IoKind io = IoKind::none,
                      CertificateProblem cert = CertificateProblem::none, bool unresolved = false) {
  http::HttpError e;
  e.kind = kind;
  e.connecting = connecting;
  e.io = io;
  e.certificate = cert;
  e.name_not_resolved = unresolved;
  return e;
}

// The two flags are checked separately because they differ for unresolved names and for two
// certificate problems: those skip the IPv4 client but may still lead to recovery. The last rows
// pin the other side, where the same time-out or reset after connecting allows neither.
TEST(NetworkRecovery, FailureSortingTable) {
  struct Case {
    const char* name;
    http::HttpError e;
    bool connect;
    bool recoverable;
  } cases[] = {
      {"refused", error(FailureKind::connect, true, IoKind::connection_refused), true, true},
      {"reset while connecting", error(FailureKind::connect, true, IoKind::connection_reset), true, true},
      {"unreachable", error(FailureKind::connect, true, IoKind::network_unreachable), true, true},
      {"not a directory", error(FailureKind::connect, true, IoKind::not_a_directory), true, true},
      {"handshake eof", error(FailureKind::connect, true, IoKind::unexpected_eof), true, true},
      {"connect time-out", error(FailureKind::timeout, true), true, true},
      {"name not resolved", error(FailureKind::connect, true, IoKind::none, CertificateProblem::none, true), false,
       true},
      {"unknown issuer", error(FailureKind::certificate, true, IoKind::none, CertificateProblem::unknown_issuer), false,
       true},
      {"wrong name", error(FailureKind::certificate, true, IoKind::none, CertificateProblem::wrong_name), false, true},
      {"expired", error(FailureKind::certificate, true, IoKind::none, CertificateProblem::expired), false, false},
      {"network down", error(FailureKind::connect, true, IoKind::network_down), false, false},
      {"request time-out after connecting", error(FailureKind::timeout, false), false, false},
      {"reset after connecting", error(FailureKind::receive, false, IoKind::connection_reset), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_connect_failure(c.e), c.connect) << c.name;
    EXPECT_EQ(is_recoverable_network_failure(c.e), c.recoverable) << c.name;
  }
}

TEST(NetworkRecovery, ControlPlaneAddressCheck) {
  const std::string host = config::kApiHost;
  std::string upper = host;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string path = "/v1/client-releases/evaluate";
  EXPECT_EQ(validate_control_plane_url("https://" + host + path), host);
  // An upper-case host and an explicit default port are accepted, and the result has the
  // allowlist's spelling, not the caller's.
  EXPECT_EQ(validate_control_plane_url("https://" + upper + ":443" + path), host);
  EXPECT_EQ(validate_control_plane_url("https://" + std::string(config::kSiblingApiHost) + path),
            config::kSiblingApiHost);
  // Each entry departs from the accepted form in one respect, apart from the last, which is no
  // URL. The bare "?" and "#" matter because an empty query or fragment still counts as present,
  // and the trailing slash because the path must match exactly.
  const std::string refused[] = {
      "https://" + host + ":8443" + path,
      "https://" + host + path + "?",
      "https://" + host + path + "?a=1",
      "https://" + host + path + "#",
      "https://user@" + host + path,
      "https://:pw@" + host + path,
      "https://" + host + path + "/",
      "https://other.example" + path,
      "http://" + host + path,
      "https://" + host + "/v1/client-releases",
      "not a url",
  };
  for (const auto& address : refused) EXPECT_FALSE(validate_control_plane_url(address)) << address;
}

TEST(NetworkRecovery, NoFreeWorkerPlaceGivesNoReplyAtOnce) {
  // Starting at 2, the worker limit, stands for two sends under way, so take_place refuses before
  // a channel or thread is made.
  auto counter = std::make_shared<std::atomic<unsigned>>(2);
  ReleaseRecoveryJob job{launcher_http_builder_factory(),
                         config::kApiHost,
                         std::chrono::seconds(5),
                         {*base::parse_ip_address("127.0.0.1"), 443},
                         base::monotonic_now() + std::chrono::seconds(5),
                         http::Request::get("https://" + std::string(config::kApiHost) + "/")};
  auto outcome = spawn_release_recovery(counter, job.deadline, std::move(job));
  EXPECT_TRUE(std::holds_alternative<recovery_outcome::NoReply>(outcome));
  // A refused caller must leave the count alone; adding first and checking later could show 3
  // here.
  EXPECT_EQ(counter->load(), 2u);

  // A deadline that has come: the place taken is given back.
  counter->store(0);
  // The deadline is the current time, and the check counts an equal time as past. The counter goes
  // from 0 to 1 when the place is taken and back to 0 when the function returns without starting a
  // thread.
  ReleaseRecoveryJob late{
      launcher_http_builder_factory(), config::kApiHost,
      std::chrono::seconds(5),         {*base::parse_ip_address("127.0.0.1"), 443},
      base::monotonic_now(),           http::Request::get("https://" + std::string(config::kApiHost) + "/")};
  outcome = spawn_release_recovery(counter, late.deadline, std::move(late));
  EXPECT_TRUE(std::holds_alternative<recovery_outcome::NoReply>(outcome));
  // A count left at 1 would mean a lost place, and two such losses would block recovery for the
  // rest of the run.
  EXPECT_EQ(counter->load(), 0u);
}

}  // namespace
}  // namespace norva::launcher
