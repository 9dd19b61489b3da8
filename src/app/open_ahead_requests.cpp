// TForm1::OpenAheadOf: for each role, the key pairs and session keys a datagram of its may be
// opened with, most likely first, copied out of the role state for the opening ahead.

#include "app/form.h"
#include "roles/messages.h"
#include "transport/packet.h"

namespace ostrel {
namespace {

// The most session keys copied for one datagram: past them the handling tries the rest itself.
constexpr std::size_t kMostKeys = 128;

void AddKey(OpenAheadRequest& r, std::string_view key, std::size_t pair = 0) {
  if (key.empty() || r.keys.size() >= kMostKeys) return;
  r.keys.push_back({Secret(key), pair});
}

void AddKeyring(OpenAheadRequest& r, const BankKeyring& keyring, int id) {
  if (id == kMsgKeyProof) {
    for (const Secret& key : keyring.Pending()) AddKey(r, key.view());
    return;
  }
  for (const auto& conversation : keyring.Live()) AddKey(r, conversation->key.view());
  for (const Secret& key : keyring.Settlement()) AddKey(r, key.view());
}

// The index of the pair in R's pairs, added when it is not there yet.
std::size_t PairIndex(OpenAheadRequest& r, const std::string& public_key, std::string_view private_key) {
  for (std::size_t i = 0; i < r.pairs.size(); ++i) {
    if (r.pairs[i].public_key == public_key && r.pairs[i].private_key.view() == private_key) return i;
  }
  r.pairs.push_back({public_key, Secret(private_key)});
  return r.pairs.size() - 1;
}

bool FromWallet(int id) { return id == kMsgCustomerSessionKey || id == kMsgCustomerError; }
bool FromShop(int id) {
  return id == kMsgMerchantSessionKey || id == kMsgTransferRequest || id == kMsgAmount || id == kMsgMerchantError;
}

}  // namespace

std::optional<OpenAheadRequest> TForm1::OpenAheadOf(Role role, const std::string& packet, const std::string& from) {
  if (!RoleOn(role) || packet.size() < 6) return std::nullopt;
  int id = 0;
  try {
    id = ReadMessageID(packet);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (IsPlainPacket(id)) return std::nullopt;
  OpenAheadRequest r;
  r.packet = packet;
  r.id = id;
  const RoleState& s = state_;
  switch (role) {
    case Role::kIssuer:
    case Role::kAcquirer: {
      const bool issuer = role == Role::kIssuer;
      r.pairs.push_back({issuer ? s.IssuerPublicKey.Get() : s.AcquirerPublicKey.Get(),
                         Secret(issuer ? s.IssuerPrivateKey.Get().view() : s.AcquirerPrivateKey.Get().view())});
      // The gateway's messages are opened only when they come from it, as the handling has
      // it: a stranger's datagram costs no trial of the purchases' keys here either.
      const bool from_gateway = FromPartner(BankRole::kGateway, role, from, packet);
      const bool peer_key = id == kMsgCustomerSessionKey || id == kMsgMerchantSessionKey;
      if (WrapsSessionKey(id)) {
        if (!peer_key && !from_gateway) return std::nullopt;
        break;
      }
      const ConversationTable& peers = issuer ? issuer_wallets_ : acquirer_shops_;
      const PeerConversation* peer = peers.Find(from);
      if (peer) AddKey(r, peer->session_key.Get().view());
      if (from_gateway) AddKeyring(r, issuer ? s.IssuerKeyring : s.AcquirerKeyring, id);
      if (r.keys.empty()) return std::nullopt;
      break;
    }
    case Role::kGateway: {
      const bool rotating = PeerKeysRotate() && peer_keys_.Current() != nullptr;
      // The pair a peer's messages are opened with: the one its 95 announced while it is held.
      auto pair_of = [&](const PeerConversation* peer) -> std::size_t {
        if (!rotating) return PairIndex(r, s.GatewayPublicKey.Get(), s.GatewayPrivateKey.Get().view());
        const GatewayPeerKeys::Pair* pair = peer ? peer_keys_.Find(peer->key_id) : nullptr;
        if (pair == nullptr) pair = peer_keys_.Current();
        return PairIndex(r, pair->public_key, pair->private_key.view());
      };
      if (FromWallet(id) || FromShop(id)) {
        const PeerConversation* peer = (FromWallet(id) ? gateway_wallets_ : gateway_shops_).Find(from);
        const std::size_t pair = pair_of(peer);
        if (WrapsSessionKey(id)) break;
        if (peer) AddKey(r, peer->session_key.Get().view(), pair);
        if (id == kMsgTransferRequest && !r.keys.empty()) {
          gateway_wallets_.FindIf([&](const PeerConversation& w) {
            if (!w.session_key.Get().empty() && !w.public_key.Get().empty() && r.section_keys.size() < kMostKeys) {
              r.section_keys.push_back({Secret(w.session_key.Get().view()), pair_of(&w)});
            }
            return false;
          });
        }
        if (r.keys.empty() && r.section_keys.empty()) return std::nullopt;
        break;
      }
      // A bank's message: under one of the purchases' keys with it, opened with the own pair;
      // only from a bank, as the handling has it.
      if (!FromPartner(BankRole::kIssuer, role, from, packet) &&
          !FromPartner(BankRole::kAcquirer, role, from, packet)) {
        return std::nullopt;
      }
      PairIndex(r, s.GatewayPublicKey.Get(), s.GatewayPrivateKey.Get().view());
      if (WrapsSessionKey(id)) break;
      // In the order the handling tries them: the most recently opened purchase first, then
      // those being settled; every one it tries before the one that opens is worked out too.
      for (auto p = purchases_.rbegin(); p != purchases_.rend(); ++p) {
        AddKey(r, p->issuer_session_key.view());
        AddKey(r, p->acquirer_session_key.view());
      }
      for (const GatewayPurchase& p : settling_) {
        AddKey(r, p.issuer_session_key.view());
        AddKey(r, p.acquirer_session_key.view());
      }
      if (r.keys.empty()) return std::nullopt;
      break;
    }
  }
  return r;
}

}  // namespace ostrel
