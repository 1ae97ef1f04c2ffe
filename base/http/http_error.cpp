/*
 * Gives an HttpError its text and turns operating-system error numbers into an IoKind.
 * make_http_error asks describe for the outer words, which follow from the kind and for some kinds
 * from one more field, adds the URL and stores the chain in the same struct. The classifying
 * fields must therefore be set before that call: changing them later leaves the text as it was.
 * io_kind_from_os_code stands apart from this and keeps one table per platform.
 */
#include "base/http/http_error.h"

#include <cerrno>

namespace norva::http {
namespace {

std::string certificate_text(CertificateProblem problem) {
  switch (problem) {
    case CertificateProblem::unknown_issuer:
      return "server certificate refused: unknown issuer";
    case CertificateProblem::wrong_name:
      return "server certificate refused: not valid for the host name";
    case CertificateProblem::expired:
      return "server certificate refused: expired";
    // Taken by `other` and by `none`, so a certificate failure whose problem was not set still
    // gets a sentence.
    default:
      return "server certificate refused";
  }
}

}  // namespace

// Connect, certificate and timeout errors read a second field; for the remaining kinds the kind
// alone decides. The switch has no default label, which lets a compiler warn when a new kind has
// no text; until then such a kind falls through to "request failed".
std::string describe(const HttpError& error) {
  switch (error.kind) {
    case FailureKind::invalid_request:
      return "invalid request";
    case FailureKind::https_only:
      return "refused: this client sends only https requests";
    case FailureKind::connect:
      return error.name_not_resolved ? "host name not resolved" : "connection failed";
    case FailureKind::certificate:
      return certificate_text(error.certificate);
    case FailureKind::timeout:
      return error.connecting ? "timed out while connecting" : "timed out";
    case FailureKind::receive:
      return "connection broken while exchanging the request";
    case FailureKind::redirect_refused:
      return "redirect refused: it leaves https";
    case FailureKind::too_many_redirects:
      return "too many redirects";
    case FailureKind::body_too_large:
      return "answer body too large";
    case FailureKind::aborted:
      return "body reading stopped";
    case FailureKind::other:
      break;
  }
  return "request failed";
}

HttpError make_http_error(HttpError fields, const std::string& url, const std::string& detail) {
  std::string outer = describe(fields);
  if (!url.empty()) outer += " (" + url + ")";
  // A timeout with url "u" and detail "x" reads "timed out (u): x"; without a detail the outer
  // text is the whole chain.
  fields.error = detail.empty() ? base::Error(std::move(outer)) : base::Error(detail).context(std::move(outer));
  return fields;
}

HttpError make_http_error(FailureKind kind, const std::string& url, const std::string& detail) {
  HttpError fields;
  // The other fields keep their defaults, so a connect error built here says "connection failed",
  // not "host name not resolved".
  fields.kind = kind;
  return make_http_error(std::move(fields), url, detail);
}

IoKind io_kind_from_os_code(int64_t code) {
#ifdef _WIN32
  // Windows socket errors (WSAE*), which curl reports on Windows.
  switch (code) {
    case 10061:
      return IoKind::connection_refused;
    case 10054:
      return IoKind::connection_reset;
    case 10065:
      return IoKind::host_unreachable;
    case 10051:
      return IoKind::network_unreachable;
    case 10053:
      return IoKind::connection_aborted;
    case 10057:
      return IoKind::not_connected;
    case 10060:
      return IoKind::timed_out;
    case 10050:
      return IoKind::network_down;
    case 10049:
      return IoKind::address_not_available;
    case 267:  // ERROR_DIRECTORY
      return IoKind::not_a_directory;
    default:
      break;
  }
#else
  switch (code) {
    case ECONNREFUSED:
      return IoKind::connection_refused;
    case ECONNRESET:
      return IoKind::connection_reset;
    case EHOSTUNREACH:
      return IoKind::host_unreachable;
    case ENETUNREACH:
      return IoKind::network_unreachable;
    case ECONNABORTED:
      return IoKind::connection_aborted;
    case ENOTCONN:
      return IoKind::not_connected;
    case ETIMEDOUT:
      return IoKind::timed_out;
    case ENETDOWN:
      return IoKind::network_down;
    case EADDRNOTAVAIL:
      return IoKind::address_not_available;
    case ENOTDIR:
      return IoKind::not_a_directory;
    default:
      break;
  }
#endif
  // Only 0 means that no error is known. A number without a case, such as 999999, is still a
  // failure, and callers that search the message text on `none` do not search it then.
  return code == 0 ? IoKind::none : IoKind::other;
}

}  // namespace norva::http
