// One request on its own curl handle, driven through a private multi handle
// on the caller's thread, so that the caller can wait for the head alone and
// then pull the body read by read under its own time limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/http/http.h"

namespace norva::http::detail {

// libcurl's global set-up, done once per process (thread-safe); fails when
// the library or its TLS support cannot start.
base::Result<void> ensure_curl_ready();

struct TransferSetup {
  std::string url;  // absolute, as the URL parser serialised it
  std::string method;
  Headers headers;  // defaults merged with the request's own
  const std::optional<std::string>* body = nullptr;
  std::optional<std::string> resolve_entry;  // "host:port:addr,addr"
  Duration connect_timeout{};
  std::optional<std::string> local_address;
  bool ipv4_only = false;
  bool https_only = false;
  std::optional<std::string> ca_file;
};

class Transfer {
 public:
  static HttpResult<std::unique_ptr<Transfer>> start(const TransferSetup& setup);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Until the head of a final answer (not 1xx) is in.
  HttpResult<void> wait_head(Deadline deadline);
  // Up to out.size() bytes of the body, 0 at its end.
  HttpResult<size_t> read(std::span<char> out, Deadline deadline);

  int status() const { return status_; }
  const std::string& reason() const { return reason_; }
  const Headers& headers() const { return headers_; }
  const std::string& url() const { return url_; }
  // The Location of a 3xx answer resolved against the URL, as libcurl does.
  std::optional<std::string> redirect_url() const;
  std::optional<uint64_t> content_length() const;

 private:
  Transfer() = default;
  HttpResult<void> configure(const TransferSetup& setup);
  template <class Done>
  HttpResult<void> drive(Done done, Deadline deadline, const char* waiting_for);
  void collect_result();
  HttpError failure() const;
  HttpError timeout_error(const char* waiting_for) const;

  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  static int on_connected(void* self, char*, char*, int, int);

  struct Handles;
  std::unique_ptr<Handles> handles_;
  std::string url_;
  bool https_only_ = false;
  bool connected_ = false;
  bool head_done_ = false;
  bool finished_ = false;
  bool paused_ = false;
  int result_ = 0;  // CURLcode once finished_
  int status_ = 0;
  std::string reason_;
  Headers headers_;
  std::string pending_;  // body bytes received but not yet read
  std::string errbuf_;
};

}  // namespace norva::http::detail
