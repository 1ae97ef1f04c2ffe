/*
 * Runs one HTTP exchange on a libcurl easy handle inside a multi handle of its own, so that waits
 * can end at the caller's deadline. start only prepares it; the network moves when wait_head or
 * read calls drive, and libcurl then calls the static callbacks on that same thread. They fill the
 * head fields and `pending_`, which the waiting methods test after each step. A caller starts,
 * waits for the head, then reads until 0 or an error. Failures pass through failure(), or
 * timeout_error() when the deadline runs out.
 */
#include "base/http/http_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/http/http_curl_failure.h"

namespace norva::http::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Body bytes buffered ahead of the reader before the transfer is paused;
// with libcurl's 16 KiB chunks the buffer stays below 80 KiB.
constexpr size_t kHighWater = 64 * 1024;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Line ends are cut only at the back, so the blank line that closes a head becomes an empty
  // view.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// "HTTP/1.1 404 Not Found" -> "Not Found"
std::string reason_phrase(std::string_view status_line) {
  size_t first = status_line.find(' ');
  if (first == std::string_view::npos) return {};
  // A status line such as "HTTP/1.1 404" has no second space and gives an empty phrase.
  size_t second = status_line.find(' ', first + 1);
  if (second == std::string_view::npos) return {};
  return std::string(trim(status_line.substr(second + 1)));
}

}  // namespace

base::Result<void> ensure_curl_ready() {
  static std::once_flag once;
  static base::Result<void> ready;
  // Runs once per process even with several threads. A failure is kept in `ready`, so later calls
  // return the same error instead of trying again.
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
      ready = base::fail("libcurl could not be initialised");
      return;
    }
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) {
      ready = base::fail("libcurl has no TLS support");
    }
  });
  return ready;
}

// Owns everything libcurl points to during the transfer. libcurl does not copy the two lists or
// the error buffer, so they have to live as long as the easy handle uses them.
struct Transfer::Handles {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headers = nullptr;
  curl_slist* resolve = nullptr;
  std::array<char, CURL_ERROR_SIZE> errbuf{};

  ~Handles() {
    // The order counts: the easy handle leaves the multi handle before either is destroyed, and
    // the lists are freed once nothing refers to them. The null tests cover a start that failed
    // halfway.
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
  }
};

Transfer::~Transfer() = default;

HttpResult<std::unique_ptr<Transfer>> Transfer::start(const TransferSetup& setup) {
  // Lives on the heap because configure hands `this` to libcurl as callback data: the address must
  // not change afterwards.
  std::unique_ptr<Transfer> t(new Transfer());
  t->url_ = setup.url;
  t->https_only_ = setup.https_only;
  t->handles_ = std::make_unique<Handles>();
  t->handles_->easy = curl_easy_init();
  t->handles_->multi = curl_multi_init();
  if (t->handles_->easy == nullptr || t->handles_->multi == nullptr) {
    return std::unexpected(make_http_error({}, setup.url, "libcurl could not create a handle"));
  }
  if (auto r = t->configure(setup); !r) return std::unexpected(std::move(r.error()));
  if (curl_multi_add_handle(t->handles_->multi, t->handles_->easy) != CURLM_OK) {
    return std::unexpected(make_http_error({}, setup.url, "libcurl could not start the transfer"));
  }
  return t;
}

HttpResult<void> Transfer::configure(const TransferSetup& s) {
  CURL* h = handles_->easy;
  bool ok = true;
  // After the first refused option the rest are skipped, and one check at the end reports it.
  // curl_easy_setopt is variadic and converts nothing, so numbers must arrive as long or
  // curl_off_t, hence the casts and L suffixes.
  auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(h, option, value) == CURLE_OK; };

  set(CURLOPT_URL, s.url.c_str());
  set(CURLOPT_ERRORBUFFER, handles_->errbuf.data());
  set(CURLOPT_NOSIGNAL, 1L);
  // Ending a transfer must not wait for a name lookup still running on
  // libcurl's resolver thread (a silent DNS server holds it for many
  // seconds): the thread is left to finish on its own, so every request
  // ends within its limits whatever the resolver does.
  set(CURLOPT_QUICK_EXIT, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_PROTOCOLS_STR, s.https_only ? "https" : "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
  // Schannel checks revocation by default and fails when the lists cannot
  // be fetched (offline or filtered networks); only a known revocation counts.
  set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
#endif
  if (s.ca_file) set(CURLOPT_CAINFO, s.ca_file->c_str());
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::clamp<int64_t>(s.connect_timeout.count(), 1, LONG_MAX)));
  // The CONNECT answer of a proxy is not the server's head.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // The "host!" prefix makes libcurl take the text as an address and not as an interface name. The
  // temporary string may die after the call because libcurl copies it.
  if (s.local_address) set(CURLOPT_INTERFACE, ("host!" + *s.local_address).c_str());
  if (s.ipv4_only) set(CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
  if (s.resolve_entry) {
    handles_->resolve = curl_slist_append(nullptr, s.resolve_entry->c_str());
    set(CURLOPT_RESOLVE, handles_->resolve);
  }

  const bool has_body = s.body != nullptr && s.body->has_value();
  // HEAD needs NOBODY, since a mere method name would leave libcurl waiting for a body. A plain
  // GET is the default and POST follows from the post fields; a GET with a body must be named, or
  // those fields would turn it into a POST.
  if (s.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (s.method != "POST" && (s.method != "GET" || has_body)) {
    set(CURLOPT_CUSTOMREQUEST, s.method.c_str());
  }
  if (has_body || s.method == "POST") {
    // Copied: the answer, and with it this handle, may outlive the request.
    const std::string empty;
    // The size is set before the data: COPYPOSTFIELDS copies that many bytes, and without it would
    // stop at the first NUL.
    const std::string& body = has_body ? **s.body : empty;
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    set(CURLOPT_COPYPOSTFIELDS, body.data());
  }

  // "Name;" sends a field with an empty value; "Name:" removes one that
  // libcurl would add: a form content type for bodies and
  // "Expect: 100-continue".
  std::vector<std::string> lines;
  // An "X-A" field with no value becomes "X-A;", and one with value "1" becomes "X-A: 1".
  for (const auto& [name, value] : s.headers.entries()) lines.push_back(name + (value.empty() ? ";" : ": " + value));
  if (!s.headers.contains("content-type")) lines.emplace_back("Content-Type:");
  if (!s.headers.contains("expect")) lines.emplace_back("Expect:");
  for (const auto& line : lines) {
    // Append returns null on failure and leaves the old list alone, so `headers` is kept for the
    // destructor to free.
    curl_slist* next = curl_slist_append(handles_->headers, line.c_str());
    if (next == nullptr)
      ok = false;
    else
      handles_->headers = next;
  }
  set(CURLOPT_HTTPHEADER, handles_->headers);

  set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  set(CURLOPT_WRITEDATA, this);
  set(CURLOPT_PREREQFUNCTION, &Transfer::on_connected);
  set(CURLOPT_PREREQDATA, this);
  if (!ok) return std::unexpected(make_http_error({}, s.url, "libcurl refused a setting"));
  return {};
}

// Called once the connection (TCP and TLS) is up, before the request goes.
int Transfer::on_connected(void* self, char*, char*, int, int) {
  // Tells failures before the connection from later ones: failure() and timeout_error() both
  // derive `connecting` from it.
  static_cast<Transfer*>(self)->connected_ = true;
  return CURL_PREREQFUNC_OK;
}

size_t Transfer::on_header(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  size_t n = size * count;
  // Returning anything but the full count would make libcurl abort the transfer.
  if (t->head_done_) return n;  // trailers
  std::string_view line = trim(std::string_view(data, n));
  if (line.starts_with("HTTP/")) {
    // A new head: an interim 1xx answer may come before the final one.
    t->headers_ = Headers();
    t->reason_ = reason_phrase(line);
  } else if (line.empty()) {
    long code = 0;
    curl_easy_getinfo(t->handles_->easy, CURLINFO_RESPONSE_CODE, &code);
    // The blank line after an interim 100 leaves the head open; the next status line then clears
    // its fields.
    if (code >= 200) {
      t->status_ = static_cast<int>(code);
      t->head_done_ = true;
    }
  } else if ((data[0] == ' ' || data[0] == '\t') && !t->headers_.empty()) {
    return n;  // obsolete line folding; nothing this system reads uses it
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    t->headers_.add(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  }
  return n;
}

size_t Transfer::on_body(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  // Tested before appending, so one chunk can pass the mark: 65535 buffered plus 16384 makes 81919
  // bytes. A paused chunk is not consumed; libcurl delivers it again after the pause.
  if (t->pending_.size() >= kHighWater) {
    t->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  t->pending_.append(data, size * count);
  return size * count;
}

void Transfer::collect_result() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(handles_->multi, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == handles_->easy) {
      finished_ = true;
      result_ = msg->data.result;
    }
  }
}

// Success means that done() holds or that the transfer ended, so callers must check which. libcurl
// runs before the deadline is tested, so data already there is taken even when the time is up.
template <class Done>
HttpResult<void> Transfer::drive(Done done, Deadline deadline, const char* waiting_for) {
  for (;;) {
    int running = 0;
    if (curl_multi_perform(handles_->multi, &running) != CURLM_OK) {
      return std::unexpected(make_http_error({}, url_, "libcurl failed to drive the transfer"));
    }
    collect_result();
    if (done() || finished_) return {};
    auto now = Clock::now();
    if (now >= deadline) return std::unexpected(timeout_error(waiting_for));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // The remainder is cut to whole milliseconds, so 0.4 ms would give 0 and spin; the lower bound
    // makes it 1. Activity on a socket ends the wait early.
    int wait_ms = static_cast<int>(std::clamp<int64_t>(left, 1, 1000));
    curl_multi_poll(handles_->multi, nullptr, 0, wait_ms, nullptr);
  }
}

HttpResult<void> Transfer::wait_head(Deadline deadline) {
  if (auto r = drive([this] { return head_done_; }, deadline, "the answer"); !r) return r;
  // Tested before the result: a short answer can finish, or break, in the same step that completes
  // its head. Such a break is left for read to report.
  if (head_done_) return {};
  if (result_ == CURLE_OK) {
    return std::unexpected(make_http_error({}, url_, "the transfer ended without an answer"));
  }
  return std::unexpected(failure());
}

HttpResult<size_t> Transfer::read(std::span<char> out, Deadline deadline) {
  // Zero also marks the end of the body, so it tells a caller something only when `out` has room.
  if (out.empty()) return 0;
  if (pending_.empty() && !finished_) {
    if (paused_) {
      // Cleared before resuming, because on_body may run inside that call and set it again.
      paused_ = false;
      curl_easy_pause(handles_->easy, CURLPAUSE_CONT);  // may deliver data at once
    }
    if (auto r = drive([this] { return !pending_.empty(); }, deadline, "the body"); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  // Buffered bytes go out before any error: a body cut after 10 bytes yields those 10, and the
  // next call fails.
  if (!pending_.empty()) {
    size_t n = std::min(out.size(), pending_.size());
    std::memcpy(out.data(), pending_.data(), n);
    pending_.erase(0, n);
    return n;
  }
  if (result_ == CURLE_OK) return 0;
  return std::unexpected(failure());
}

HttpError Transfer::failure() const {
  CurlFailure f;
  f.code = result_;
  // The buffer starts zeroed, so the text is empty when libcurl wrote none, which the
  // classification of a failed read relies on.
  f.text = std::string(handles_->errbuf.data());
  curl_easy_getinfo(handles_->easy, CURLINFO_OS_ERRNO, &f.os_errno);
  curl_easy_getinfo(handles_->easy, CURLINFO_SSL_VERIFYRESULT, &f.verify_result);
  f.connected = connected_;
  f.https_only = https_only_;
  return classify_curl_failure(f, url_);
}

// For the caller's deadline only; libcurl's own connect time-out ends the transfer and arrives
// through failure().
HttpError Transfer::timeout_error(const char* waiting_for) const {
  HttpError e;
  e.kind = FailureKind::timeout;
  e.connecting = !connected_;
  e.io = IoKind::timed_out;
  return make_http_error(std::move(e), url_, std::string("no progress while waiting for ") + waiting_for);
}

std::optional<std::string> Transfer::redirect_url() const {
  char* location = nullptr;
  if (curl_easy_getinfo(handles_->easy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr) {
    return std::nullopt;
  }
  // Copied because the string belongs to the easy handle.
  return std::string(location);
}

std::optional<uint64_t> Transfer::content_length() const {
  curl_off_t length = -1;
  // libcurl gives -1 for an unknown length, while 0 is a real one and is returned.
  if (curl_easy_getinfo(handles_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(length);
}

}  // namespace norva::http::detail
