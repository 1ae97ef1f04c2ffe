// Turns what libcurl reports about a failed transfer into an HttpError.
//
// Certificate refusals: with OpenSSL (Linux) the verify result of the chain
// tells the kind; a name mismatch is found by libcurl itself after a chain
// that verified, and only its text tells it (the verify result is then 0 or
// the unspecific 1). With
// Schannel (Windows) there is no verify result, only the text: libcurl names
// the SEC_E_ / CERT_E_ code, or, when it checks the chain itself against a
// CA file, the CERT_TRUST_ flag or its host-name message, and those names
// decide the kind. Under Wine only the CA-file path can be observed: its
// Schannel checks nothing by default.
#pragma once

#include <string>

#include "base/http/http_error.h"

namespace norva::http::detail {

struct CurlFailure {
  int code = 0;            // CURLcode
  std::string text;        // libcurl's error buffer (empty when it wrote none)
  long os_errno = 0;       // CURLINFO_OS_ERRNO
  long verify_result = 0;  // CURLINFO_SSL_VERIFYRESULT (OpenSSL's X509_V_* code)
  bool connected = false;  // TCP and TLS were up when it failed
  bool https_only = false;
};

HttpError classify_curl_failure(const CurlFailure& failure, const std::string& url);

CertificateProblem certificate_problem(long verify_result, const std::string& text);

}  // namespace norva::http::detail
