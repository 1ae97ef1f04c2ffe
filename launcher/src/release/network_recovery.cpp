#include "launcher/src/release/network_recovery.h"

namespace norva::launcher {
namespace {

using http::CertificateProblem;
using http::FailureKind;
using http::IoKind;

// A refused certificate ends the TLS handshake, which is part of connecting.
bool arose_while_connecting(const http::HttpError& error) {
  return error.connecting || error.kind == FailureKind::certificate;
}

}  // namespace

bool is_connect_failure(const http::HttpError& error) {
  if (!arose_while_connecting(error)) return false;
  if (error.kind == FailureKind::timeout || error.io == IoKind::timed_out) return true;
  switch (error.io) {
    case IoKind::connection_refused:
    case IoKind::connection_reset:
    case IoKind::host_unreachable:
    case IoKind::network_unreachable:
    case IoKind::connection_aborted:
    case IoKind::not_connected:
    case IoKind::not_a_directory:
    case IoKind::unexpected_eof:
      return true;
    default:
      return false;
  }
}

bool chain_has_name_resolution_failure(const http::HttpError& error) {
  if (error.kind == FailureKind::certificate)
    return error.certificate == CertificateProblem::unknown_issuer ||
           error.certificate == CertificateProblem::wrong_name;
  return error.name_not_resolved;
}

bool is_recoverable_network_failure(const http::HttpError& error) {
  return arose_while_connecting(error) && (is_connect_failure(error) || chain_has_name_resolution_failure(error));
}

}  // namespace norva::launcher
