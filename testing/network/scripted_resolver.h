// A scripted system resolver for this test program. The lookup that
// libcurl's resolver thread makes (getaddrinfo) is replaced in this program
// only, so a test can make a name hang as behind a DNS server that never
// answers, or answer it with addresses of its own per address family. Names
// without a script go to the real lookup.
#pragma once

#include <string>
#include <vector>

namespace norva::testing_support {

struct ResolverScript {
  // The lookup never answers (until the process ends).
  bool silent = false;
  // Numeric addresses for lookups of any family, and for IPv4-only ones.
  std::vector<std::string> any_family{};
  std::vector<std::string> ipv4_only{};
};

void script_resolver(const std::string& host, ResolverScript script);
void clear_resolver_scripts();

}  // namespace norva::testing_support
