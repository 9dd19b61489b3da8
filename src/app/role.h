#pragma once
// The three roles of this process, as the form, the engine and the window name them.
namespace ostrel {

enum class Role { kIssuer, kAcquirer, kGateway };
const char* RoleName(Role role);  // "Issuer", "Acquirer", "Gateway"

}  // namespace ostrel
