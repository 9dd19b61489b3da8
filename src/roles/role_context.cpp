#include "roles/role_context.h"

#include <chrono>

#include "core/errors.h"
#include "crypto/string_format.h"
#include "roles/messages.h"
#include "transport/key_check.h"
#include "transport/key_proof.h"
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
  // A partner of this process speaks only from within it, whatever address a datagram bears.
  c.pane.Add(txt::RefusedSender() + from +
             (c.Partner(partner).in_process ? txt::RefusedOwnRoleEnd() : txt::RefusedSenderEnd()));
  return false;
}

void OnGatewayPublicKey(RoleContext& c, const std::string& packet,
                        const std::string& own_public_key, int reply_id,
                        Tracked<std::string>& gateway_key) {
  RoleState& s = c.state;
  std::optional<std::string> key = ReadPublicKey(c, packet);
  if (!key || !PartnerKeyAccepted(c, BankRole::kGateway, *key, gateway_key)) return;
  if (!(gateway_key == *key)) gateway_key = std::move(*key);
  c.pane.Add(txt::GatewayPublicKey());
  c.pane.Add(KeyLine(gateway_key));
  SendPlainPacket(s.GatewayAddress, c.ports.gateway, own_public_key, reply_id, c.sender);
}

namespace {

// The key of a peer's key packet, logged and answered at From; none (and nothing sent) when
// it is refused. The key and the address held stay a pair: clearing the key on a refusal
// would let any datagram of junk end the conversation of the peer whose key is held, and
// taking the address would seal that peer's answers for a sender that holds none of its keys.
std::optional<std::string> AnswerPeerKey(RoleContext& c, const std::string& packet,
                                         const std::string& from, const PeerKeyAnswer& answer) {
  std::optional<std::string> key = ReadPublicKey(c, packet);
  if (!key) return std::nullopt;
  c.pane.Add(answer.heading);
  c.pane.Add(KeyLine(*key));
  SendPlainPacket(from, answer.port, answer.own_public_key, answer.reply_id, c.sender);
  return key;
}

}  // namespace

PeerConversation* OnPeerPublicKey(RoleContext& c, const std::string& packet, const std::string& from,
                                  ConversationTable& peers, const PeerKeyAnswer& answer) {
  std::optional<std::string> key = AnswerPeerKey(c, packet, from, answer);
  if (!key) return nullptr;
  PeerConversation& peer = peers.Heard(from, Now(c));
  peer.public_key = std::move(*key);
  return &peer;
}

bool PartnerKeyAccepted(RoleContext& c, BankRole partner, const std::string& key,
                        const Tracked<std::string>& partner_key) {
  if (!c.Partner(partner).pinned || partner_key == key) return true;
  c.pane.Add(txt::KeyNotPartners());
  return false;
}

void OnBankSessionKey(RoleContext& c, const std::string& packet, BankKeys keys) {
  Secret key(OpenWrappedPacket(packet, keys.own_public, keys.own_private));
  c.pane.Add(txt::GatewaySessionKey());
  if (c.Partner(BankRole::kGateway).NeedsProof()) {
    keys.keyring.AddPending(std::move(key));
  } else {
    keys.keyring.AddLive(std::move(key));
  }
}

const Secret& AnswerKey(const BankKeys& keys, const BankConversation* which) {
  static const Secret kNone;
  if (which) return which->key;
  const auto& live = keys.keyring.Live();
  return live.empty() ? kNone : live.front()->key;
}

namespace {

std::string OpenUnderLiveKey(const std::string& packet, const BankKeys& keys, BankConversation** which) {
  *which = nullptr;
  const auto& live = keys.keyring.Live();
  if (live.empty()) {
    // No conversation yet: what the gateway seals before it has given one is under no key,
    // as its own conversation key is none then too; such a message opens a conversation
    // under no key.
    std::string text = OpenSealedPacket(packet, std::string(), keys.own_public, keys.own_private);
    if (text != DigestMismatchText()) *which = &keys.keyring.AddLive(Secret());
    return text;
  }
  bool newest_failed = false;
  for (const auto& conversation : live) {
    std::string text;
    if (!TryOpenSealedPacket(packet, conversation->key.view(), keys.own_public, keys.own_private, text)) {
      // Not under this key: the next one is tried; under none, the newest's failure is raised.
      if (&conversation == &live.front()) newest_failed = true;
      continue;
    }
    if (text == DigestMismatchText()) continue;
    *which = conversation.get();
    return text;
  }
  // The newest key's opening again, for its very failure (raised ahead or now alike).
  if (newest_failed) OpenSealedPacket(packet, live.front()->key.view(), keys.own_public, keys.own_private);
  return DigestMismatchText();
}

}  // namespace

std::string OpenFromGateway(RoleContext& c, const std::string& packet, const BankKeys& keys,
                            BankConversation** which) {
  std::string text = OpenUnderLiveKey(packet, keys, which);
  c.conversation = *which;
  return text;
}

void OnSettlementKey(RoleContext& c, const std::string& packet, BankKeys keys) {
  keys.keyring.AddPending(Secret(OpenWrappedPacket(packet, keys.own_public, keys.own_private)));
  c.pane.Add(txt::SettlementKeyTaken());
}

void OnKeyProof(RoleContext& c, const std::string& packet, BankKeys keys) {
  const std::deque<Secret>& pending = keys.keyring.Pending();
  for (std::size_t i = 0; i < pending.size(); ++i) {
    std::string text;
    if (!TryOpenSealedPacket(packet, pending[i].view(), keys.own_public, keys.own_private, text)) continue;
    if (text == DigestMismatchText()) continue;
    std::optional<KeyProof> proof = CheckKeyProofText(text, pending[i].view(), keys.gateway_key);
    const std::int64_t now = WallMs(c);
    const bool fresh = proof && proof->unix_ms >= now - c.proof_window_ms &&
                       proof->unix_ms <= now + c.proof_window_ms;
    if (!proof || proof->recipient != keys.letter || !fresh ||
        keys.keyring.SeenBefore(text, proof->unix_ms, now, c.proof_window_ms)) {
      break;
    }
    Secret key = keys.keyring.TakePending(i);
    if (proof->use == KeyUse::kSettlement) {
      keys.keyring.AddSettlement(std::move(key));
      c.pane.Add(txt::SettlementKeyProven());
    } else {
      keys.keyring.AddLive(std::move(key));
      c.pane.Add(txt::KeyProven());
    }
    return;
  }
  c.pane.Add(txt::KeyNotProven());
}

void SendToGateway(RoleContext& c, int id, const std::string& text,
                   std::string_view session_key, const Tracked<std::string>& gateway_key) {
  RoleState& s = c.state;
  SendSealedPacket(s.GatewayAddress, c.ports.gateway, text, id, gateway_key, session_key,
                   c.sender);
}

std::int64_t WallMs(const RoleContext& c) {
  if (c.wall_clock_ms) return c.wall_clock_ms();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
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

void LogEnd(RoleContext& c) {
  c.pane.Add(kEndOfConversation);
  c.ended = true;
}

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
    c.sender.Pause(ms);  // the engine's schedule: the strand's next send goes Ms later
  }
}

std::chrono::steady_clock::time_point Now(const RoleContext& c) {
  // After the sends made so far: a wait counted from the end of the sends starts when the
  // last of them goes out, not when it was queued.
  return c.clock ? c.clock() : c.sender.StrandNow();
}

}  // namespace ostrel::role
