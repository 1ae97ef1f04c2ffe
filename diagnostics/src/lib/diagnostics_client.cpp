/*
 * Posts one event as JSON and reduces the reply to an UploadOutcome. The account binding is
 * checked before anything is sent; afterwards the status, the headers and the parsed body must
 * agree before the reply counts as a decision. Whatever falls short of that is deferred, which
 * keeps the spool file. The client is built once for an origin and passed in with each event.
 */
#include "diagnostics/src/lib/diagnostics_client.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <utility>

#include "base/http/http_headers.h"
#include "base/json/json.h"
#include "norva/build_config.h"

namespace norva::diagnostics {
namespace {

struct RefusalRule {
  int status;
  std::string_view code;
  UploadOutcome outcome;
};

// Status and code are matched as a pair, since the same code can mean different things:
// "diagnostic_invalid" with 400 is `invalid`, which leaves room for a compacted copy, but with 422
// it is `rejected`.
constexpr std::array<RefusalRule, 8> kRefusalRules = {{
    {400, "diagnostic_invalid", UploadOutcome::invalid},
    {400, "diagnostic_schema_unsupported", UploadOutcome::rejected},
    {422, "diagnostic_schema_unsupported", UploadOutcome::rejected},
    {422, "diagnostic_invalid", UploadOutcome::rejected},
    {403, "diagnostic_account_mismatch", UploadOutcome::rejected},
    {403, "diagnostic_installation_mismatch", UploadOutcome::rejected},
    {409, "diagnostic_event_conflict", UploadOutcome::rejected},
    {413, "request_too_large", UploadOutcome::rejected},
}};

// Must cover every status in kRefusalRules. A rule with another status would never be reached,
// because upload_event defers such an answer before reading its body.
bool is_refusal_status(int status) {
  return status == 400 || status == 403 || status == 409 || status == 413 || status == 422;
}

// Parameters are cut off at the first ';', so "application/json; charset=utf-8" is accepted.
// Without a ';' find returns npos and substr keeps the whole value.
bool is_json_content_type(std::optional<std::string_view> value) {
  if (!value || !http::is_plain_header_value(*value)) return false;
  return http::header_name_equals(http::trim_header_blanks(value->substr(0, value->find(';'))), "application/json");
}

// The pointer leads into `value` and is good only while that lives.
const std::string* string_member(const json::Value& value, std::string_view key) {
  const json::Object* object = value.if_object();
  const json::Value* member = object == nullptr ? nullptr : object->find(key);
  return member == nullptr ? nullptr : member->if_string();
}

// Has three results: a missing or non-boolean "ok" gives nullopt, which equals neither true nor
// false. Both callers compare with the flag they need, so an unclear answer is deferred.
std::optional<bool> ok_flag(const json::Value& answer) {
  const json::Object* object = answer.if_object();
  const json::Value* ok = object == nullptr ? nullptr : object->find("ok");
  const bool* flag = ok == nullptr ? nullptr : ok->if_bool();
  return flag == nullptr ? std::nullopt : std::optional<bool>(*flag);
}

// A 200 alone is not enough: the answer must also repeat the id of the event that was sent, or the
// file is kept.
UploadOutcome outcome_of_acceptance(const json::Value& answer, std::string_view event_id) {
  const std::string* echoed = string_member(answer, "eventId");
  bool accepted = ok_flag(answer) == true && echoed != nullptr && *echoed == event_id;
  return accepted ? UploadOutcome::accepted : UploadOutcome::deferred;
}

// Needs "ok" to be false and a string in error.code. A pair outside the table, such as 409 with
// "diagnostic_invalid", is deferred, so an unfamiliar refusal never discards an event.
UploadOutcome outcome_of_refusal(int status, const json::Value& answer) {
  const json::Object* object = answer.if_object();
  const json::Value* error = object == nullptr ? nullptr : object->find("error");
  const std::string* code = error == nullptr ? nullptr : string_member(*error, "code");
  if (ok_flag(answer) != false || code == nullptr) return UploadOutcome::deferred;
  for (const RefusalRule& rule : kRefusalRules) {
    if (rule.status == status && rule.code == *code) return rule.outcome;
  }
  return UploadOutcome::deferred;
}

// The token is attached only to an event bound to an account, so unbound events go out without
// credentials even when a binding is at hand.
http::Request upload_request(const DiagnosticsClient& client, const Event& event,
                             const std::optional<AccountBinding>& binding) {
  http::Request request = http::Request::post(client.endpoint, write_event_json(event));
  request.headers.set("Content-Type", "application/json");
  if (binding && event.expectedAccountId) request.headers.set("Authorization", "Bearer " + binding->bearerToken);
  return request;
}

}  // namespace

#ifdef NORVA_TESTING
namespace {
// Guards g_test_origin, which is shared by the whole process.
std::mutex g_origin_mutex;
std::optional<std::string> g_test_origin;
}  // namespace

namespace test_hooks {
void set_diagnostics_origin(std::optional<std::string> origin) {
  std::lock_guard lock(g_origin_mutex);
  g_test_origin = std::move(origin);
}
}  // namespace test_hooks

std::string diagnostics_origin() {
  std::lock_guard lock(g_origin_mutex);
  // Port 9 (discard) on loopback: the connection is refused at once.
  return g_test_origin.value_or("https://127.0.0.1:9");
}
#else
std::string diagnostics_origin() { return std::string("https://") + config::kApiHost; }
#endif

base::Result<DiagnosticsClient> build_diagnostics_client(std::string_view origin) {
  http::ClientBuilder builder;
  // A redirect comes back as its own 3xx status, which upload_event defers, and neither the event
  // nor the token is carried to another address.
  builder.redirects = http::RedirectPolicy::none();
  builder.connect_timeout = std::chrono::seconds(2);
  builder.timeout = std::chrono::seconds(3);
  auto client = builder.build();
  if (!client) return std::unexpected(std::move(client.error()));
  // The path brings its own leading slash, so `origin` must not end in one.
  return DiagnosticsClient{std::move(*client), std::string(origin) + std::string(kDiagnosticsPath)};
}

// An unbound event passes with or without a binding; a bound one needs a binding to the same
// account.
bool binding_allows(const Event& event, const std::optional<AccountBinding>& binding) {
  return !event.expectedAccountId || (binding && binding->accountId == *event.expectedAccountId);
}

UploadOutcome upload_event(const DiagnosticsClient& client, const Event& event,
                           const std::optional<AccountBinding>& binding) {
  if (!binding_allows(event, binding)) return UploadOutcome::deferred;
  auto response = client.http.send(upload_request(client, event, binding));
  if (!response) return UploadOutcome::deferred;
  int status = response->status();
  if (status != 200 && !is_refusal_status(status)) return UploadOutcome::deferred;
  // A challenge page from the edge in front of the API, not the API's answer.
  if (response->headers().contains("cf-mitigated")) return UploadOutcome::deferred;
  // Only refusals need the JSON content type. A 200 is judged by its body, which must parse and
  // repeat the event id.
  if (status != 200 && !is_json_content_type(response->headers().get("Content-Type"))) return UploadOutcome::deferred;
  auto body = response->read_body(kMaxDiagnosticsAnswerBytes);
  if (!body) return UploadOutcome::deferred;
  auto answer = json::parse(*body);
  if (!answer) return UploadOutcome::deferred;
  return status == 200 ? outcome_of_acceptance(*answer, event.eventId) : outcome_of_refusal(status, *answer);
}

}  // namespace norva::diagnostics
