#pragma once
// What a role processor sees: the role state, its own pane, a sender for its datagrams and the
// few settings it reads. Never the window. Each role's context adds its tables.
//
// Threads: the engine thread only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include "roles/log_pane.h"
#include "roles/messages.h"
#include "roles/role_state.h"
#include "transport/datagram_sender.h"

namespace ostrel {

// The fixed ports at which each party is reached.
struct RolePorts {
  int wallet = 2000;
  int issuer = 2001;
  int acquirer = 2002;
  int gateway = 2003;
  int shop = 2004;
};

// The three roles, as partners of one another.
enum class BankRole { kIssuer, kAcquirer, kGateway };

struct RoleContext {
  RoleState& state;
  LogPane& pane;
  DatagramSender& sender;
  RolePorts ports;
  // The text of the address setting of the Payment gateway, as the banks answer it in 76.
  std::string gateway_url;
  // The gateway's wait after each session key it sends.
  int after_session_key_ms = 2000;
  // Waits Ms milliseconds; tests put a recorder here.
  std::function<void(int ms)> pause;
  // How long the gateway waits after a debit for the purchase to complete before it reverses it.
  int debit_timeout_ms = 60000;
  // Whether Packet, come from From, may be taken as the partner role's; unset: anything is.
  std::function<bool(BankRole partner, const std::string& from, const std::string& packet)>
      from_partner;
  // The engine's clock; tests set their own.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

// Shared pieces of the three processors.
namespace role {

// Reads the message ID and logs "   ID zprávy: " with it in decimal.
int BeginMessage(RoleContext& c, const std::string& packet);

// A message that only Partner sends: true when Packet from From may be taken as Partner's;
// otherwise the refusal is logged with the sender's address and the message is to be dropped.
bool FromPartner(RoleContext& c, BankRole partner, const std::string& from,
                 const std::string& packet);

// The banks' handling of the gateway's 95: keeps its key, logs it and answers the gateway
// with OwnPublicKey under ReplyId. A key that is not usable is refused; the previous stays.
void OnGatewayPublicKey(RoleContext& c, const std::string& packet,
                        const std::string& own_public_key, int reply_id);

// A sealed message from a bank to the gateway, under the bank's Session key.
void SendToGateway(RoleContext& c, int id, const std::string& text,
                   const std::string& session_key);

// As FromPartner, for the IDs that only Partner sends: true for any other ID.
bool AdmitFrom(RoleContext& c, int id, std::initializer_list<int> partner_ids, BankRole partner,
               const std::string& from, const std::string& packet);

// The public key of a plain key packet (95 to 99). A text that is not a usable 512-bit public
// key is refused with a pane line: none then, and the caller keeps no key from it.
std::optional<std::string> ReadPublicKey(RoleContext& c, const std::string& packet);

// "   " followed by Key in the hexadecimal text format.
std::string KeyLine(const std::string& key);

// The error convention: logs Text and the end line.
void LogErrorEnd(RoleContext& c, const std::string& text);
void LogEnd(RoleContext& c);

// The error convention for an opened text: when Text is an error text, logs it and the end
// line, hands it to Reply (which passes it on where the role does) and returns true.
template <class Reply>
bool EndsWithError(RoleContext& c, const std::string& text, Reply&& reply) {
  if (!IsErrorText(text)) return false;
  LogErrorEnd(c, text);
  reply(text);
  return true;
}

// Text read as an amount of money: decimal digits only (no sign, no blanks), from 1 to
// 2147483647; none otherwise.
std::optional<std::int32_t> PositiveAmount(const std::string& text);

void Pause(RoleContext& c, int ms);
std::chrono::steady_clock::time_point Now(const RoleContext& c);

}  // namespace role
}  // namespace ostrel
