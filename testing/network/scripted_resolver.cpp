#include "testing/network/scripted_resolver.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
// After winsock2.h: it needs its types.
#include <ws2tcpip.h>
#else
#include <dlfcn.h>
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace norva::testing_support {
namespace {

#ifdef _WIN32
using AddrInfo = ADDRINFOA;
using LookupFn = INT(WSAAPI*)(PCSTR, PCSTR, const ADDRINFOA*, PADDRINFOA*);
constexpr int kNoAnswer = WSATRY_AGAIN;
constexpr int kNotFound = WSAHOST_NOT_FOUND;

LookupFn real_lookup() {
  static const LookupFn real =
      reinterpret_cast<LookupFn>(reinterpret_cast<void*>(::GetProcAddress(::LoadLibraryW(L"ws2_32.dll"), "getaddrinfo")));
  return real;
}
#else
using AddrInfo = addrinfo;
using LookupFn = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
constexpr int kNoAnswer = EAI_AGAIN;
constexpr int kNotFound = EAI_NONAME;

LookupFn real_lookup() {
  static const LookupFn real = reinterpret_cast<LookupFn>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  return real;
}
#endif

// Never destroyed: resolver threads may still wait on it while the process
// exits.
struct Scripts {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, ResolverScript> hosts;
};
Scripts& scripts() {
  static auto* s = new Scripts;
  return *s;
}

std::optional<ResolverScript> script_for(const char* node) {
  if (node == nullptr) return std::nullopt;
  std::lock_guard lock(scripts().mutex);
  auto it = scripts().hosts.find(node);
  if (it == scripts().hosts.end()) return std::nullopt;
  return it->second;
}

// Each address through the real lookup as a numeric host, chained, so that
// the system's freeaddrinfo releases the list as its own.
int answer(const std::vector<std::string>& addresses, const char* service, const AddrInfo* hints, AddrInfo** result) {
  AddrInfo numeric{};
  if (hints != nullptr) numeric = *hints;
  numeric.ai_family = AF_UNSPEC;
  numeric.ai_flags |= AI_NUMERICHOST;
  AddrInfo* head = nullptr;
  AddrInfo** tail = &head;
  for (const auto& address : addresses) {
    AddrInfo* one = nullptr;
    if (real_lookup()(address.c_str(), service, &numeric, &one) != 0) continue;
    *tail = one;
    while (*tail != nullptr) tail = &(*tail)->ai_next;
  }
  if (head == nullptr) return kNotFound;
  *result = head;
  return 0;
}

int scripted_lookup(const char* node, const char* service, const AddrInfo* hints, AddrInfo** result) {
  auto script = script_for(node);
  if (!script) return real_lookup()(node, service, hints, result);
  if (script->silent) {
    // As a DNS server that never replies, until the script changes.
    std::unique_lock lock(scripts().mutex);
    const std::string host = node;
    scripts().changed.wait_for(lock, std::chrono::seconds(60), [&] {
      auto it = scripts().hosts.find(host);
      return it == scripts().hosts.end() || !it->second.silent;
    });
    return kNoAnswer;
  }
  const bool ipv4 = hints != nullptr && hints->ai_family == AF_INET;
  return answer(ipv4 ? script->ipv4_only : script->any_family, service, hints, result);
}

}  // namespace

void script_resolver(const std::string& host, ResolverScript script) {
  std::lock_guard lock(scripts().mutex);
  scripts().hosts[host] = std::move(script);
  scripts().changed.notify_all();
}

void clear_resolver_scripts() {
  std::lock_guard lock(scripts().mutex);
  scripts().hosts.clear();
  scripts().changed.notify_all();
}

}  // namespace norva::testing_support

#ifdef _WIN32
extern "C" {
INT WSAAPI norva_scripted_getaddrinfo(PCSTR node, PCSTR service, const ADDRINFOA* hints, PADDRINFOA* result) {
  return norva::testing_support::scripted_lookup(node, service, hints, result);
}
// Stands in for ws2_32's import slot, which every caller in this program
// (libcurl is linked in statically) calls through.
INT(WSAAPI* __imp_getaddrinfo)(PCSTR, PCSTR, const ADDRINFOA*, PADDRINFOA*) = norva_scripted_getaddrinfo;
}
#else
// Found before the C library's definition by every caller in this program,
// libcurl's resolver thread among them.
extern "C" int getaddrinfo(const char* __restrict node, const char* __restrict service,
                           const struct addrinfo* __restrict hints, struct addrinfo** __restrict result) {
  return norva::testing_support::scripted_lookup(node, service, hints, result);
}
#endif
