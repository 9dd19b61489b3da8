/*
 * Steps shared by the roles' message handlers: logging a message's ID, checking its sender, taking
 * in public keys, sending to the gateway and parsing amounts. A refused sender or key is logged
 * here and reported as false or an empty result, on which the caller has to stop. The sender
 * check, the pause and the clock are optional hooks of the context.
 */
#include "roles/role_context.h"

#include <chrono>
#include <thread>

#include "core/errors.h"
#include "crypto/string_format.h"
#include "roles/messages.h"
#include "transport/key_check.h"
#include "transport/packet.h"
#include "transport/transport.h"

namespace ostrel::role {

int BeginMessage(RoleContext& c, const std::string& packet) {
  int id = ReadMessageID(packet);
  c.pane.Add(txt::MessageIdLabel() + std::to_string(id));
  return id;
}

bool FromPartner(RoleContext& c, BankRole partner, const std::string& from,
                 const std::string& packet) {
  if (!c.from_partner || c.from_partner(partner, from, packet)) return true;
  c.pane.Add(txt::RefusedSender() + from + txt::RefusedSenderEnd());
  return false;
}

void OnGatewayPublicKey(RoleContext& c, const std::string& packet,
                        const std::string& own_public_key, int reply_id) {
  RoleState& s = c.state;
  std::optional<std::string> key = ReadPublicKey(c, packet);
  // A refused key leaves the stored one as it was, and no reply goes out.
  if (!key) return;
  s.GatewayPublicKey = std::move(*key);
  c.pane.Add(txt::GatewayPublicKey());
  c.pane.Add(KeyLine(s.GatewayPublicKey));
  SendPlainPacket(s.GatewayAddress, c.ports.gateway, own_public_key, reply_id, c.sender);
}

void SendToGateway(RoleContext& c, int id, const std::string& text,
                   const std::string& session_key) {
  RoleState& s = c.state;
  SendSealedPacket(s.GatewayAddress, c.ports.gateway, text, id, s.GatewayPublicKey, session_key,
                   c.sender);
}

// Only the listed IDs are checked against the partner; another ID returns true with its sender
// unexamined.
bool AdmitFrom(RoleContext& c, int id, std::initializer_list<int> partner_ids, BankRole partner,
               const std::string& from, const std::string& packet) {
  for (int partner_id : partner_ids) {
    if (partner_id == id) return FromPartner(c, partner, from, packet);
  }
  return true;
}

std::optional<std::string> ReadPublicKey(RoleContext& c, const std::string& packet) {
  std::string key = OpenPlainPacket(packet);
  if (IsUsablePublicKey(key)) return key;
  c.pane.Add(txt::RefusedKey());
  return std::nullopt;
}

std::string KeyLine(const std::string& key) { return "   " + BinaryToFormat(key, 16); }

void LogEnd(RoleContext& c) { c.pane.Add(kEndOfConversation); }

void LogErrorEnd(RoleContext& c, const std::string& text) {
  c.pane.Add(text);
  LogEnd(c);
}

std::optional<std::int32_t> PositiveAmount(const std::string& text) {
  // 2147483647 has ten digits, and ten digits cannot overflow the 64-bit sum, so the range is
  // tested once at the end. Signs and spaces are refused: "007" gives 7, while "0", "+5" and
  // "2147483648" give nothing.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::int64_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + (ch - '0');
  }
  if (value < 1 || value > 2147483647) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

void Pause(RoleContext& c, int ms) {
  if (ms <= 0) return;
  if (c.pause) {
    c.pause(ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

std::chrono::steady_clock::time_point Now(const RoleContext& c) {
  return c.clock ? c.clock() : std::chrono::steady_clock::now();
}

}  // namespace ostrel::role
