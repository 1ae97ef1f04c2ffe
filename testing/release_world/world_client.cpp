/*
 * Connects a test process to the running release world and then drives that world through JSON
 * calls to its control address. connect() reads the state file, fills a ReleaseWorld from it,
 * redirects this process's HTTP traffic and resets the world, in that order. The scripting, log
 * and signing methods all go through call(), which turns transport errors, statuses other than 200
 * and non-JSON answers into error results. The environment, CA and resolve settings belong to the
 * whole process, not to the returned object.
 */
#include "testing/release_world/world_client.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace norva::release_world {
namespace {

using nlohmann::json;

// The world is on loopback; a proxy from the environment must not carry
// any request of a test there.
void bypass_proxies() {
#ifdef _WIN32
  _putenv_s("NO_PROXY", "*");
  _putenv_s("no_proxy", "*");
#else
  // The last argument makes setenv replace a value already present. Both spellings are set because
  // names are case-sensitive here and HTTP libraries differ in which one they read.
  setenv("NO_PROXY", "*", 1);
  setenv("no_proxy", "*", 1);
#endif
}

base::Result<json> read_state() {
  const std::string path = host_path(NORVA_RELEASE_WORLD_STATE);
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::fail("release world not running: no " + path + " (start the release_world fixture)");
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, broken JSON comes back as a discarded value, so it needs the
  // explicit check below.
  json state = json::parse(text.str(), nullptr, false);
  if (state.is_discarded() || !state.is_object()) return base::fail("unreadable " + path);
  return state;
}

}  // namespace

std::string host_path(const std::string& path) {
#ifdef _WIN32
  // "/tmp/world.json" becomes "Z:/tmp/world.json". The result no longer starts with a slash, so
  // converting it again changes nothing.
  if (path.starts_with("/")) return "Z:" + path;
#endif
  return path;
}

base::Result<ReleaseWorld> ReleaseWorld::connect() {
  auto state = read_state();
  if (!state) return std::unexpected(std::move(state.error()));
  http::ClientBuilder builder;
  builder.timeout = std::chrono::seconds(10);
  auto control = builder.build();
  if (!control) return std::unexpected(std::move(control.error()));

  ReleaseWorld world(std::move(*control));
  // at() throws on a missing key and get() on a wrong type. Both end here as an error result,
  // before any process-wide setting has changed.
  try {
    world.control_url_ = state->at("control").get<std::string>();
    world.ca_file_ = host_path(state->at("caFile").get<std::string>());
    world.hosts_ = state->at("hosts").get<std::map<std::string, std::string>>();
    world.release_key_id_ = state->at("releaseKeyId").get<std::string>();
    world.release_public_key_ = state->at("releasePublicKey").get<std::string>();
  } catch (const json::exception& e) {
    return base::fail(std::string("unexpected world.json: ") + e.what());
  }
  bypass_proxies();
  http::testing::set_ca_file(world.ca_file_);
  std::map<std::string, std::vector<std::string>> resolve;
  for (const auto& [host, address] : world.hosts_) resolve[host] = {address};
  http::testing::set_resolve_map(std::move(resolve));
  // A failed reset fails the connect, but the proxy, CA and resolve settings made above stay in
  // place.
  if (auto r = world.reset(); !r) return std::unexpected(std::move(r.error()));
  return world;
}

const std::string& ReleaseWorld::address_of(const std::string& host) const {
  // Static because the function returns a reference: an unknown host yields this empty string,
  // which outlives the call.
  static const std::string kNone;
  auto it = hosts_.find(host);
  return it == hosts_.end() ? kNone : it->second;
}

base::Result<json> ReleaseWorld::call(const std::string& method, const std::string& path, const json* body) {
  http::Request request;
  request.method = method;
  request.url = control_url_ + path;
  if (body != nullptr) {
    request.body = body->dump();
    request.headers.set("content-type", "application/json");
  }
  auto response = control_.send(request);
  if (!response) return base::fail(response.error().message());
  // The body is read before the status is checked, so that a refusal can quote the world's own
  // explanation.
  auto text = response->read_body(64 * 1024 * 1024);
  if (!text) return base::fail(text.error().message());
  if (response->status() != 200) return base::fail("release world refused " + path + ": " + *text);
  json value = json::parse(*text, nullptr, false);
  if (value.is_discarded()) return base::fail("release world answered no JSON for " + path);
  return value;
}

base::Result<void> ReleaseWorld::reset() {
  auto r = call("POST", "/control/reset", nullptr);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

base::Result<void> ReleaseWorld::script(const std::string& host, const std::string& path, const json& responses,
                                        std::optional<std::string> method) {
  json body = {{"host", host}, {"path", path}, {"responses", responses}};
  if (method) body["method"] = *method;
  auto r = call("POST", "/control/script", &body);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

base::Result<void> ReleaseWorld::script_matching(const std::string& host, const std::string& path, const json& match,
                                                 const json& responses) {
  json body = {{"host", host}, {"path", path}, {"match", match}, {"responses", responses}};
  auto r = call("POST", "/control/script", &body);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

base::Result<json> ReleaseWorld::requests() {
  auto r = call("GET", "/control/requests", nullptr);
  if (!r) return r;
  if (!r->is_object() || !r->contains("requests")) return base::fail("release world answered no request log");
  return (*r)["requests"];
}

base::Result<json> ReleaseWorld::requests_for(const std::string& host, const std::string& path) {
  auto all = requests();
  if (!all) return all;
  json out = json::array();
  for (const auto& entry : *all) {
    std::string full = entry.value("path", "");
    // "/v1/a?x=1" is cut to "/v1/a" before the comparison. Without a "?", find gives npos and
    // substr keeps the whole path.
    if (entry.value("host", "") == host && full.substr(0, full.find('?')) == path) out.push_back(entry);
  }
  return out;
}

base::Result<json> ReleaseWorld::sign(const json& plan) { return call("POST", "/control/sign", &plan); }

}  // namespace norva::release_world
