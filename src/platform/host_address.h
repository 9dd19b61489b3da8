#pragma once
// The host's own IPv4 address, as the role addresses are first filled in.
#include <string>

namespace ostrel {

// This host's IPv4 address in dotted form: the last address that the resolver lists for the
// host's name, or an empty text when the name cannot be resolved. Each call looks it up anew.
std::string LocalAddress();

// The last IPv4 address that the resolver lists for HostName, or an empty text.
std::string LastIPv4Address(const std::string& host_name);

}  // namespace ostrel
