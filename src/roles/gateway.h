#pragma once
// The Payment gateway: drives a purchase between the wallet, the shop, the Issuer and the
// Acquirer. It touches no table; the banks change the accounts on its messages.
//
// Threads: the engine thread only.
#include <string>

#include "roles/role_context.h"

namespace ostrel {

struct GatewayContext : RoleContext {};

// Handles one datagram that reached the gateway's port: Packet as received, From the
// sender's dotted address. Errors of the transport pass to the caller.
void ProcessGatewayMessage(GatewayContext& c, const std::string& packet, const std::string& from);

}  // namespace ostrel
