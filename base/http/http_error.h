// Failures of the HTTP client, classified so that callers can decide what to
// do (try another address family, retry, give up) without reading texts.
//
// Callers get an HttpError from every fallible HTTP call. They test its
// fields, then turn it into an ordinary error chain when they report it:
//
//   auto response = client.send(request);
//   if (!response) {
//     if (response.error().is_connect_kind()) ...
//     return base::fail(std::move(response.error()).into_error().context("control plane nao respondeu"));
//   }
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "base/error.h"

namespace norva::http {

enum class FailureKind {
  invalid_request,     // the URL does not parse, has no host or an unsupported scheme, or a header is malformed
  https_only,          // a client that sends only https refused another scheme; nothing was sent
  connect,             // no connection: name resolution, TCP or the TLS handshake failed
  certificate,         // the TLS handshake refused the server's certificate
  timeout,             // a time-out; `connecting` tells whether the connection was up
  receive,             // the connection broke after it was made: sending the request or reading the answer
  redirect_refused,    // a redirect would have left https; it was not followed
  too_many_redirects,  // more hops than the client's redirect policy allows
  body_too_large,      // the body is longer than the caller's cap; reading stopped there
  aborted,             // the caller's body sink asked to stop
  other,
};

// The socket-level failure behind an error, from the operating system's code
// (errno or the Windows socket error) or, where the TLS library reports no
// code, from its text.
enum class IoKind {
  none,
  connection_refused,
  connection_reset,
  host_unreachable,
  network_unreachable,
  connection_aborted,
  not_connected,
  timed_out,
  unexpected_eof,  // the peer closed the stream before the expected data (handshake, short body)
  not_a_directory,  // ERROR_DIRECTORY on Windows, ENOTDIR elsewhere
  network_down,
  address_not_available,
  other,
};

// Why a server certificate was refused.
enum class CertificateProblem {
  none,
  unknown_issuer,  // no chain to a trusted root (self-signed, unknown CA)
  wrong_name,      // not valid for the host name of the URL
  expired,
  other,
};

struct HttpError {
  FailureKind kind = FailureKind::other;
  // The failure arose before the connection (TCP and TLS) was up.
  bool connecting = false;
  // The resolver found no address for the host.
  bool name_not_resolved = false;
  IoKind io = IoKind::none;
  // The operating system's error code behind `io`, 0 when none is known.
  int64_t os_code = 0;
  CertificateProblem certificate = CertificateProblem::none;
  // The text: "<what failed> (<url>)" over the library's own message.
  base::Error error;

  std::string message() const { return error.to_string(); }
  base::Error into_error() && { return std::move(error); }
  base::Error to_error() const { return error; }
};

template <class T = void>
using HttpResult = std::expected<T, HttpError>;

// The outer text of an error of this kind: "connection failed",
// "server certificate refused: expired", ...
std::string describe(const HttpError& error);

// Builds an error whose chain is "<describe(kind...)> (<url>)" over `detail`
// (left out when empty).
HttpError make_http_error(HttpError fields, const std::string& url, const std::string& detail);
HttpError make_http_error(FailureKind kind, const std::string& url, const std::string& detail);

// The classification of an operating-system socket error code (errno on
// POSIX, WSA codes on Windows).
IoKind io_kind_from_os_code(int64_t code);

}  // namespace norva::http
