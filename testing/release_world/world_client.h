// The tests' side of the local release world (release_world.py): finds the
// running world through the world.json its fixture wrote, points the HTTP
// layer's test seams at it and scripts its answers over the control port.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/http/http.h"

namespace norva::release_world {

class ReleaseWorld {
 public:
  // Reads world.json, trusts the world's CA, maps its host names to their
  // loopback addresses, keeps every request of this process off proxies,
  // and clears the world's scripts and request log.
  static base::Result<ReleaseWorld> connect();

  // The loopback address of a host name of the world ("api.norva.test").
  const std::string& address_of(const std::string& host) const;
  const std::map<std::string, std::string>& hosts() const { return hosts_; }
  const std::string& ca_file() const { return ca_file_; }
  const std::string& release_key_id() const { return release_key_id_; }
  const std::string& release_public_key() const { return release_public_key_; }
  const std::string& control_url() const { return control_url_; }

  base::Result<void> reset();
  // The answers to requests for `path` on `host` ("*": any host), in turn;
  // the last repeats. Each answer is a response object of README.md.
  base::Result<void> script(const std::string& host, const std::string& path, const nlohmann::json& responses,
                            std::optional<std::string> method = std::nullopt);
  // The same for requests whose JSON body carries the members of `match`; tried before the
  // scripts without one.
  base::Result<void> script_matching(const std::string& host, const std::string& path, const nlohmann::json& match,
                                     const nlohmann::json& responses);
  // Every request the world received since the last reset, oldest first.
  base::Result<nlohmann::json> requests();
  // The requests for `path` (query left out) on `host`.
  base::Result<nlohmann::json> requests_for(const std::string& host, const std::string& path);
  // A signed envelope made by the world (README.md, "envelope").
  base::Result<nlohmann::json> sign(const nlohmann::json& plan);

 private:
  ReleaseWorld(http::Client control) : control_(std::move(control)) {}
  base::Result<nlohmann::json> call(const std::string& method, const std::string& path, const nlohmann::json* body);

  http::Client control_;
  std::string control_url_;
  std::string ca_file_;
  std::map<std::string, std::string> hosts_;
  std::string release_key_id_;
  std::string release_public_key_;
};

// The path of a file of the world as this program must open it: Windows
// programs under Wine reach the Linux paths through drive Z:.
std::string host_path(const std::string& path);

}  // namespace norva::release_world
