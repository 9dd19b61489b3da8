/*
 * Asks the system resolver for a host's IPv4 addresses and returns the last one; the local lookup
 * feeds in the machine's own name. Lookup failures give an empty text.
 */
#include "platform/host_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace ostrel {

std::string LastIPv4Address(const std::string& host_name) {
  if (host_name.empty()) return "";
  // gethostbyname_r keeps the resolver's own order; getaddrinfo would re-sort the list.
  hostent entry{};
  hostent* found = nullptr;
  int error = 0;
  std::vector<char> buffer(1024);
  while (gethostbyname2_r(host_name.c_str(), AF_INET, &entry, buffer.data(), buffer.size(), &found,
                          &error) == ERANGE) {
    // The buffer doubles from 1024 bytes while the resolver finds it too small; after ten
    // doublings (1 MiB) the lookup gives up.
    if (buffer.size() >= (1u << 20)) return "";
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->h_addrtype != AF_INET || found->h_addr_list == nullptr) {
    return "";
  }
  const char* last = nullptr;
  for (char** a = found->h_addr_list; *a != nullptr; ++a) last = *a;
  if (last == nullptr) return "";
  in_addr addr;
  std::memcpy(&addr, last, sizeof addr);
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &addr, text, sizeof text) == nullptr) return "";
  return text;
}

std::string LocalAddress() {
  char name[HOST_NAME_MAX + 1] = {};
  // The byte held back stays zero, so a name cut short is still terminated.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return LastIPv4Address(name);
}

}  // namespace ostrel
