// Sorting of network failures: which ones a broken resolver, a hijacked name
// or a broken address family can explain, so another route may help.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/http_error.h"

namespace norva::launcher {

// Arose while connecting and is a time-out or one of the socket failures of
// a route that does not work (refused, reset, unreachable, aborted, ...).
bool is_connect_failure(const http::HttpError& error);

// The name led nowhere or somewhere wrong: the resolver found no address, or
// the server holds no certificate for the name (unknown issuer, other name).
bool chain_has_name_resolution_failure(const http::HttpError& error);

// Arose while connecting, and one of the two above holds.
bool is_recoverable_network_failure(const http::HttpError& error);

}  // namespace norva::launcher
