#include "base/http/http_curl_failure.h"

#include <curl/curl.h>

#include <initializer_list>
#include <string_view>

namespace norva::http::detail {
namespace {

// OpenSSL's X509_V_ERR_* values, spelled out so that this file does not
// depend on the TLS library's headers (the Windows build has none).
constexpr long kUnableToGetIssuerCert = 2;
constexpr long kCertHasExpired = 10;
constexpr long kDepthZeroSelfSigned = 18;
constexpr long kSelfSignedInChain = 19;
constexpr long kUnableToGetIssuerLocally = 20;
constexpr long kUnableToVerifyLeafSignature = 21;
constexpr long kHostnameMismatch = 62;

bool contains_any(const std::string& text, std::initializer_list<std::string_view> needles) {
  for (auto needle : needles) {
    if (text.find(needle) != std::string::npos) return true;
  }
  return false;
}

CertificateProblem problem_from_schannel_text(const std::string& text) {
  if (contains_any(text, {"CERT_TRUST_IS_UNTRUSTED_ROOT", "CERT_TRUST_IS_PARTIAL_CHAIN", "SEC_E_UNTRUSTED_ROOT",
                          "CERT_E_UNTRUSTEDROOT", "CERT_E_CHAINING", "0x80090325", "0x800B0109", "0x800B010A"})) {
    return CertificateProblem::unknown_issuer;
  }
  if (contains_any(text, {"failed to match connection hostname", "SEC_E_WRONG_PRINCIPAL", "CERT_E_CN_NO_MATCH",
                          "0x80090322", "0x800B010F"})) {
    return CertificateProblem::wrong_name;
  }
  if (contains_any(
          text, {"CERT_TRUST_IS_NOT_TIME_VALID", "SEC_E_CERT_EXPIRED", "CERT_E_EXPIRED", "0x80090328", "0x800B0101"})) {
    return CertificateProblem::expired;
  }
  return CertificateProblem::other;
}

// A TLS handshake or read that ended because the peer went away, as the TLS
// libraries word it when they have no socket error to give.
bool reads_as_eof(const std::string& text) {
  return contains_any(text, {"unexpected eof", "SSL_ERROR_SYSCALL", "failed to receive handshake", "connection closed",
                             "Connection closed", "server closed abruptly"});
}

IoKind io_kind(const CurlFailure& f) {
  IoKind kind = io_kind_from_os_code(f.os_errno);
  if (kind != IoKind::none) return kind;
  if (contains_any(f.text, {"Connection reset", "connection reset"})) return IoKind::connection_reset;
  if (reads_as_eof(f.text)) return IoKind::unexpected_eof;
  return IoKind::none;
}

HttpError fields_for(const CurlFailure& f) {
  HttpError e;
  e.connecting = !f.connected;
  e.os_code = f.os_errno;
  e.io = io_kind(f);
  switch (f.code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      e.kind = f.https_only ? FailureKind::https_only : FailureKind::invalid_request;
      break;
    case CURLE_URL_MALFORMAT:
      e.kind = FailureKind::invalid_request;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      e.kind = FailureKind::connect;
      e.name_not_resolved = true;
      e.connecting = true;
      break;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_INTERFACE_FAILED:
      e.kind = FailureKind::connect;
      e.connecting = true;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      e.kind = FailureKind::timeout;
      if (e.io == IoKind::none) e.io = IoKind::timed_out;
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
      e.kind = FailureKind::certificate;
      e.certificate = certificate_problem(f.verify_result, f.text);
      e.connecting = true;
      break;
    case CURLE_SSL_CONNECT_ERROR:
      e.kind = FailureKind::connect;
      e.connecting = true;
      break;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      e.kind = e.connecting ? FailureKind::connect : FailureKind::receive;
      if (e.io == IoKind::none) e.io = IoKind::unexpected_eof;
      break;
    case CURLE_RECV_ERROR:
      // A failed read that names no socket error and no TLS fault is a peer
      // that closed the stream: Schannel reports a cut without close_notify
      // only so.
      e.kind = e.connecting ? FailureKind::connect : FailureKind::receive;
      if (e.io == IoKind::none) e.io = f.text.empty() ? IoKind::unexpected_eof : IoKind::other;
      break;
    case CURLE_SEND_ERROR:
      e.kind = e.connecting ? FailureKind::connect : FailureKind::receive;
      if (e.io == IoKind::none) e.io = IoKind::other;
      break;
    default:
      e.kind = e.connecting && e.io != IoKind::none ? FailureKind::connect : FailureKind::other;
      break;
  }
  return e;
}

}  // namespace

CertificateProblem certificate_problem(long verify_result, const std::string& text) {
  // libcurl's own host check with OpenSSL, after a chain that verified; the
  // verify result it leaves then says nothing about the name.
  if (contains_any(text, {"subject name matches target host name", "does not match target host name"})) {
    return CertificateProblem::wrong_name;
  }
  switch (verify_result) {
    case kUnableToGetIssuerCert:
    case kDepthZeroSelfSigned:
    case kSelfSignedInChain:
    case kUnableToGetIssuerLocally:
    case kUnableToVerifyLeafSignature:
      return CertificateProblem::unknown_issuer;
    case kCertHasExpired:
      return CertificateProblem::expired;
    case kHostnameMismatch:
      return CertificateProblem::wrong_name;
    case 0:
      return problem_from_schannel_text(text);
    default:
      return CertificateProblem::other;
  }
}

HttpError classify_curl_failure(const CurlFailure& failure, const std::string& url) {
  const std::string text =
      failure.text.empty() ? std::string(curl_easy_strerror(static_cast<CURLcode>(failure.code))) : failure.text;
  return make_http_error(fields_for(failure), url, text);
}

}  // namespace norva::http::detail
