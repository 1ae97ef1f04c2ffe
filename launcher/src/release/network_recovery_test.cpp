#include "launcher/src/release/network_recovery.h"

#include <gtest/gtest.h>

namespace norva::launcher {
namespace {

using http::CertificateProblem;
using http::FailureKind;
using http::IoKind;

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
      {"unknown issuer", error(FailureKind::certificate, true, IoKind::none, CertificateProblem::unknown_issuer),
       false, true},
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

}  // namespace
}  // namespace norva::launcher
