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
#include "roles/conversations.h"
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

// What a role knows of one partner role.
struct PartnerTerms {
  // It runs in this process: its datagrams are known as this process's own.
  bool in_process = true;
  // A role of this system: the gateway proves each session key it gives a bank (86) and the
  // banks confirm every debit, credit and reversal (11, 12, 14). False for a partner that
  // follows the protocol document alone, which can prove nothing but its address.
  bool confirms = true;
  // Its public key is set in the settings: a key packet carrying another is refused.
  bool pinned = false;
  // Whether a session key given this partner (or taken from it) needs the gateway's proof.
  bool NeedsProof() const { return confirms && !in_process; }
};

struct RoleContext {
  RoleState& state;
  LogPane& pane;
  DatagramSender& sender;
  RolePorts ports;
  // The text of the address setting of the Payment gateway, as the banks answer it in 76.
  std::string gateway_url;
  // The gateway's wait after each session key it sends.
  int after_session_key_ms = 2000;
  // Waits Ms milliseconds before the next send (the sender's Pause when unset); tests put a
  // recorder here.
  std::function<void(int ms)> pause;
  // How long the gateway waits after a debit for the purchase to complete before it reverses it.
  int debit_timeout_ms = 60000;
  // Whether Packet, come from From, may be taken as the partner role's; unset: anything is.
  std::function<bool(BankRole partner, const std::string& from, const std::string& packet)>
      from_partner;
  // The engine's clock; unset: the sender's StrandNow. Tests set their own.
  std::function<std::chrono::steady_clock::time_point()> clock;
  // The partner roles, by BankRole.
  PartnerTerms partners[3] = {};
  // How far a proof's time may lie from the wall clock, in milliseconds.
  std::int64_t proof_window_ms = 300000;
  // The wall clock in Unix milliseconds; tests set their own.
  std::function<std::int64_t()> wall_clock_ms = {};
  // No other role is switched on in this process: a conversation of this role's ends with
  // its own end line, as nobody else takes part in it here.
  bool alone = false;
  // Set when the handling under way has written the end line.
  bool ended = false;
  // At a bank: the purchase's conversation with the gateway the handling under way belongs
  // to, once its message has opened under that conversation's key (OpenFromGateway).
  BankConversation* conversation = nullptr;

  const PartnerTerms& Partner(BankRole role) const { return partners[static_cast<int>(role)]; }
};

// Shared pieces of the three processors.
namespace role {

// Reads the message ID and logs "   ID zprávy: " with it in decimal.
int BeginMessage(RoleContext& c, const std::string& packet);

// A message that only Partner sends: true when Packet from From may be taken as Partner's;
// otherwise the refusal is logged with the sender's address and the message is to be dropped.
[[nodiscard]] bool FromPartner(RoleContext& c, BankRole partner, const std::string& from,
                 const std::string& packet);

// The banks' handling of the gateway's 95: checks its key against GatewayKey (the bank's copy
// of the gateway's key), or keeps it there when no key is set for the gateway, logs it and
// answers the gateway with OwnPublicKey under ReplyId. A key that is not usable, or not the
// one set, is refused and changes nothing.
void OnGatewayPublicKey(RoleContext& c, const std::string& packet,
                        const std::string& own_public_key, int reply_id,
                        Tracked<std::string>& gateway_key);

// How a role answers a peer's key packet (the wallet's 99, the shop's 96).
struct PeerKeyAnswer {
  std::string heading;            // the pane line before the key
  const std::string& own_public_key;  // the role's key, sent back
  int reply_id;
  int port;  // the peer's fixed port
};

// A peer's public key. A usable one is kept together with From, the sender's address, logged,
// and answered at From with the role's own key: what is sealed for the peer then goes where
// its key came from. A refused one (ReadPublicKey) changes nothing: neither the key held nor
// the address is touched and nothing is sent. It is kept in the sender's own conversation
// (made for it then), which is returned; null when refused.
PeerConversation* OnPeerPublicKey(RoleContext& c, const std::string& packet, const std::string& from,
                                  ConversationTable& peers, const PeerKeyAnswer& answer);

// Whether Key, from a partner's key packet, may be taken as the partner's: a usable key that
// is the partner's key from the settings when one is set there. Refusals are logged.
[[nodiscard]] bool PartnerKeyAccepted(RoleContext& c, BankRole partner, const std::string& key,
                        const Tracked<std::string>& partner_key);

// A bank's keys for what the gateway sends it, and what it holds of the gateway.
struct BankKeys {
  char letter;  // "I" or "A", as the gateway's proofs name the bank
  const Tracked<std::string>& own_public;
  const Tracked<Secret>& own_private;
  const Tracked<std::string>& gateway_key;
  BankKeyring& keyring;  // the live conversations' keys among them
};

// A sealed message from the gateway, opened under the key of the live conversation it was
// sealed under (tried newest first; with none, under no key). Which receives that
// conversation, and the handling belongs to it from then on (c.conversation); null when it
// opens under none, and the text is then the digest mismatch text, or what opening under the
// newest key raised.
std::string OpenFromGateway(RoleContext& c, const std::string& packet, const BankKeys& keys,
                            BankConversation** which);
// The key a bank's answer to the gateway goes under: Which's, or, for a message that opened
// under none, the newest conversation's (none when there is none).
const Secret& AnswerKey(const BankKeys& keys, const BankConversation* which);

// The gateway's session key (87): a purchase's conversation, live at once when the gateway
// needs no proof; otherwise it waits in the keyring for the proof (86).
void OnBankSessionKey(RoleContext& c, const std::string& packet, BankKeys keys);
// A settled purchase's key (85): waits in the keyring for its proof, whoever sent it.
void OnSettlementKey(RoleContext& c, const std::string& packet, BankKeys keys);
// The gateway's proof (86) of a key that waits: taken as the conversation's key or as a
// settlement key, as the proof says, when it opens under that key, names this bank, is
// fresh, new and signed by the gateway's key; otherwise refused with a pane line.
void OnKeyProof(RoleContext& c, const std::string& packet, BankKeys keys);

// A sealed message from a bank to the gateway, under the bank's Session key, sealed for
// GatewayKey (the bank's copy of the gateway's key).
void SendToGateway(RoleContext& c, int id, const std::string& text,
                   std::string_view session_key, const Tracked<std::string>& gateway_key);

// The wall clock in Unix milliseconds.
std::int64_t WallMs(const RoleContext& c);

// As FromPartner, for the IDs that only Partner sends: true for any other ID.
[[nodiscard]] bool AdmitFrom(RoleContext& c, int id, std::initializer_list<int> partner_ids, BankRole partner,
               const std::string& from, const std::string& packet);

// The public key of a plain key packet (95 to 99). A text that is not a usable 512-bit public
// key is refused with a pane line: none then, and the caller keeps no key from it.
[[nodiscard]] std::optional<std::string> ReadPublicKey(RoleContext& c, const std::string& packet);

// "   " followed by Key in the hexadecimal text format.
std::string KeyLine(const std::string& key);

// The error convention: logs Text and the end line.
void LogErrorEnd(RoleContext& c, const std::string& text);
void LogEnd(RoleContext& c);

// The error convention for an opened text: when Text is an error text, logs it and the end
// line, hands it to Reply (which passes it on where the role does) and returns true.
template <class Reply>
[[nodiscard]] bool EndsWithError(RoleContext& c, const std::string& text, Reply&& reply) {
  if (!IsErrorText(text)) return false;
  LogErrorEnd(c, text);
  reply(text);
  return true;
}

// Text read as an amount of money: decimal digits only (no sign, no blanks), from 1 to
// 2147483647; none otherwise.
[[nodiscard]] std::optional<std::int32_t> PositiveAmount(const std::string& text);

void Pause(RoleContext& c, int ms);
std::chrono::steady_clock::time_point Now(const RoleContext& c);

}  // namespace role
}  // namespace ostrel
