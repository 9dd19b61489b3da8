#include "roles/gateway.h"

#include <algorithm>
#include <set>

#include "roles/messages.h"
#include "records/records_error.h"
#include "roles/purchase_journal.h"
#include "transport/key_proof.h"
#include "transport/transport.h"

namespace ostrel {
namespace {

constexpr int kSessionKeyLength = 24;

enum class Partner { kIssuer, kAcquirer, kMerchant, kCustomer };

std::int64_t UnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// How long a credit or reversal not confirmed waits before it goes again.
std::chrono::milliseconds RetryInterval(int debit_timeout_ms) {
  return std::chrono::milliseconds(std::clamp(debit_timeout_ms / 20, 200, 3000));
}

// The single-use digests P's debit takes: its 3's and its customer's section's.
std::vector<TSingleUseMark> DigestsOf(const GatewayPurchase& p) {
  std::vector<TSingleUseMark> out;
  if (!p.run.amount_digest.empty()) {
    out.push_back({TSingleUse::AmountPacket, p.run.amount_digest, p.run.amount_key_id});
  }
  if (!p.customer_section.empty()) {
    out.push_back({TSingleUse::CustomerSection, p.customer_section, p.run.section_key_id});
  }
  return out;
}

// Writes the purchase's journal row; a settled purchase keeps no key or HASH code. The
// stages that money moves on wait for the disk: the debit goes, the credit goes, the debit is
// undone. The others may be lost in a power failure without harm (a purchase that never got
// so far, or a confirmation that is asked for again). The first row that says the debit went
// records the purchase's single-use digests in its own transaction: false, with nothing
// written, when another purchase's debit took one of them first.
bool Record(GatewayContext& c, GatewayPurchase& p, PurchaseStage before = PurchaseStage::kNone) {
  if (!p.Opened()) return true;
  TJournalPurchase j = ToJournal(p);
  j.UpdatedAt = UnixMs();
  const bool done = p.stage == PurchaseStage::kSettled || p.stage == PurchaseStage::kEnded;
  const bool money = p.stage != before && (p.stage == PurchaseStage::kDebitSent ||
                                           p.stage == PurchaseStage::kCompleted ||
                                           p.stage == PurchaseStage::kReversing ||
                                           p.stage == PurchaseStage::kHeld);
  if (p.run.digests_pending && p.DebitSent()) {
    const std::vector<TSingleUseMark> digests = DigestsOf(p);
    const std::int64_t id = c.store.SavePurchaseTaking(j, !done, digests);
    j.Wipe();
    if (id == 0) return false;
    p.id = id;
    p.run.digests_pending = false;
    if (c.peer_keys) {
      for (const TSingleUseMark& d : digests) c.peer_keys->NoteDigest(d.KeyId);
    }
  } else {
    p.id = c.store.SavePurchase(j, !done, money);
    j.Wipe();
  }
  c.store.DropSettledWhenDue(c.keep_days);
  return true;
}

// An empty purchase: what a message that belongs to none is checked against. Made afresh
// for each use (the engine thread's alone).
GatewayPurchase& NoPurchase() {
  static GatewayPurchase none;
  none = GatewayPurchase{};
  return none;
}

PeerConversation* WalletOf(GatewayContext& c, const GatewayPurchase& p) {
  return p.wallet_address.empty() ? nullptr : c.wallets.Find(p.wallet_address);
}
PeerConversation* ShopOf(GatewayContext& c, const GatewayPurchase& p) {
  return p.shop_address.empty() ? nullptr : c.shops.Find(p.shop_address);
}

// Seals Text for a wallet or a shop under its own conversation's keys, at its address. A
// peer the gateway holds no conversation with is sent nothing: it gave no key to seal for.
void SendToPeer(GatewayContext& c, const PeerConversation* peer, int port, int id,
                std::string_view text) {
  if (peer == nullptr) return;
  SendSealedPacket(peer->address, port, text, id, peer->public_key, peer->session_key, c.sender);
}

// Seals Text for a partner of purchase P: the banks under P's own session keys, the wallet
// and the shop under their conversations' keys.
void SendTo(GatewayContext& c, const GatewayPurchase& p, Partner to, int id, std::string_view text) {
  RoleState& s = c.state;
  switch (to) {
    case Partner::kIssuer:
      SendSealedPacket(s.IssuerAddress, c.ports.issuer, text, id, s.IssuerKeyAtGateway,
                       p.issuer_session_key.view(), c.sender);
      break;
    case Partner::kAcquirer:
      SendSealedPacket(s.AcquirerAddress, c.ports.acquirer, text, id, s.AcquirerKeyAtGateway,
                       p.acquirer_session_key.view(), c.sender);
      break;
    case Partner::kMerchant: SendToPeer(c, ShopOf(c, p), c.ports.shop, id, text); break;
    case Partner::kCustomer: SendToPeer(c, WalletOf(c, p), c.ports.wallet, id, text); break;
  }
}

void PassOn(GatewayContext& c, const GatewayPurchase& p, const std::string& text,
            std::initializer_list<Partner> to) {
  for (Partner partner : to) SendTo(c, p, partner, kMsgGatewayError, text);
}

const Secret& BankKeyOf(const GatewayPurchase& p, Partner bank) {
  return bank == Partner::kIssuer ? p.issuer_session_key : p.acquirer_session_key;
}

std::string OpenUnder(GatewayContext& c, std::string_view session_key, const std::string& packet) {
  RoleState& s = c.state;
  return OpenSealedPacket(packet, session_key, s.GatewayPublicKey, s.GatewayPrivateKey);
}

// Packet opened under Session_key, as a trial: the text, or none where OpenUnder throws or the
// digest does not match.
std::optional<std::string> TryOpenUnder(GatewayContext& c, std::string_view session_key,
                                        const std::string& packet) {
  RoleState& s = c.state;
  std::string text;
  if (!TryOpenSealedPacket(packet, session_key, s.GatewayPublicKey, s.GatewayPrivateKey, text) ||
      text == DigestMismatchText()) {
    return std::nullopt;
  }
  return text;
}

// The key pair what a wallet or shop seals and wraps for the gateway is opened with: the one
// it was given in its 95 while the gateway still holds it, else the newest (under which what
// was sealed for a pair that went opens to nothing); the gateway's own pair when no pairs
// rotate. Use is called with the pair's public and private key.
template <class Use>
auto WithPeerPair(GatewayContext& c, const PeerConversation& peer, Use&& use) {
  if (c.peer_keys && c.peer_keys->Current()) {
    const GatewayPeerKeys::Pair* pair = c.peer_keys->Find(peer.key_id);
    if (pair == nullptr) pair = c.peer_keys->Current();
    return use(pair->Public(), pair->Private());
  }
  return use(c.state.GatewayPublicKey.operator RsaKey(), c.state.GatewayPrivateKey.operator RsaKey());
}

// The public key a wallet or shop is given in its 95, and the id of its pair (0: the own).
const std::string& PeerPublicKey(GatewayContext& c) {
  if (c.peer_keys && c.peer_keys->Current()) return c.peer_keys->Current()->public_key;
  return c.state.GatewayPublicKey.Get();
}
std::int64_t PeerKeyId(GatewayContext& c) {
  return c.peer_keys && c.peer_keys->Current() ? c.peer_keys->Current()->id : 0;
}

// A sealed message of a wallet or shop, opened under its session key and its pair.
std::string OpenFromPeer(GatewayContext& c, const PeerConversation& peer, const std::string& packet) {
  return WithPeerPair(c, peer, [&](const RsaKey& pub, const RsaKey& priv) {
    return OpenSealedPacket(packet, peer.session_key.Get().view(), pub, priv);
  });
}

// The purchase most recently opened: what a bank's message that opens under no purchase's
// key is checked against.
GatewayPurchase* Latest(GatewayContext& c) {
  return c.purchases.empty() ? nullptr : &c.purchases.back();
}

bool IsCurrent(GatewayContext& c, const GatewayPurchase* p) {
  for (GatewayPurchase& q : c.purchases) {
    if (&q == p) return true;
  }
  return false;
}

// The shop's purchase under way or its last one; null when it has none.
GatewayPurchase* PurchaseOfShop(GatewayContext& c, const std::string& address) {
  for (GatewayPurchase& p : c.purchases) {
    if (p.shop_address == address) return &p;
  }
  return nullptr;
}

// The rest of the handling goes on P's own strand: its pauses hold up no other purchase.
void OnStrandOf(GatewayContext& c, const GatewayPurchase& p) {
  if (p.id != 0) c.sender.SetStrand("purchase " + std::to_string(p.id));
}

// Where a bank is reached, and the key the gateway seals for it with.
struct BankAddress {
  const std::string& host;
  int port;
  char letter;  // as the proofs name the bank
};
BankAddress AddressOf(GatewayContext& c, BankRole bank) {
  RoleState& s = c.state;
  if (bank == BankRole::kIssuer) return {s.IssuerAddress, c.ports.issuer, 'I'};
  return {s.AcquirerAddress, c.ports.acquirer, 'A'};
}

// The gateway's signature on Key for Bank (86), sealed under that key: a bank of this system
// in another process takes a session key only with it.
void SendKeyProof(GatewayContext& c, BankRole bank, std::string_view key,
                  const std::string& bank_key, KeyUse use) {
  RoleState& s = c.state;
  BankAddress to = AddressOf(c, bank);
  std::string proof =
      MakeKeyProofText(key, to.letter, role::WallMs(c), use, s.GatewayPublicKey, s.GatewayPrivateKey);
  SendSealedPacket(to.host, to.port, proof, kMsgKeyProof, bank_key, key, c.sender);
}

// The session key of a conversation with Bank (87), with its proof where the bank takes none
// without.
void SendSessionKey(GatewayContext& c, BankRole bank, std::string_view key,
                    const Tracked<std::string>& bank_key) {
  BankAddress to = AddressOf(c, bank);
  SendWrappedPacket(key, bank_key, to.host, to.port, kMsgBankSessionKey, c.sender);
  if (c.Partner(bank).NeedsProof()) SendKeyProof(c, bank, key, bank_key, KeyUse::kConversation);
}

// A settled purchase's key given again to a bank that may have restarted since (85, 86): the
// bank keeps it beside the key of the conversation under way, which it never replaces.
void SendSettlementKey(GatewayContext& c, BankRole bank, std::string_view key,
                       const std::string& bank_key) {
  BankAddress to = AddressOf(c, bank);
  SendWrappedPacket(key, bank_key, to.host, to.port, kMsgSettlementKey, c.sender);
  SendKeyProof(c, bank, key, bank_key, KeyUse::kSettlement);
}

const std::string& IssuerKeyOf(GatewayContext& c, const GatewayPurchase& p) {
  return p.issuer_public_key.empty() ? c.state.IssuerKeyAtGateway.Get() : p.issuer_public_key;
}
const std::string& AcquirerKeyOf(GatewayContext& c, const GatewayPurchase& p) {
  return p.acquirer_public_key.empty() ? c.state.AcquirerKeyAtGateway.Get() : p.acquirer_public_key;
}

// The amount back to the Issuer as a positive 8, under the key the debit went under. The
// Issuer undoes only a debit it applied under that key and has not undone yet, so this may be
// sent whenever the gateway is unsure. Rekey first gives the Issuer that key again: an Issuer
// that restarted since no longer holds it (one that applied the debit finds it in its file).
void SendReversal(GatewayContext& c, const GatewayPurchase& p, bool rekey) {
  RoleState& s = c.state;
  const std::string& bank_key = IssuerKeyOf(c, p);
  if (rekey && !p.issuer_follows_document) {
    SendSettlementKey(c, BankRole::kIssuer, p.issuer_session_key.view(), bank_key);
  }
  SendSealedPacket(s.IssuerAddress, c.ports.issuer, std::to_string(p.amount), kMsgTransfer,
                   bank_key, p.issuer_session_key.view(), c.sender);
}

// The credit to the Acquirer under the purchase's own key: the same datagram every time, so
// the Acquirer applies it once; it keeps the merchant its lookup under that key found, so it
// credits the right account after a restart of its own too. Rekey gives the Issuer the
// purchase's key again with the merchant's account for its payment record.
void SendCredit(GatewayContext& c, const GatewayPurchase& p, bool rekey) {
  RoleState& s = c.state;
  SendSealedPacket(s.AcquirerAddress, c.ports.acquirer, std::to_string(p.amount), kMsgTransfer,
                   AcquirerKeyOf(c, p), p.acquirer_session_key.view(), c.sender);
  if (rekey && !p.issuer_follows_document) {
    const std::string& issuer_key = IssuerKeyOf(c, p);
    SendSettlementKey(c, BankRole::kIssuer, p.issuer_session_key.view(), issuer_key);
    SendSealedPacket(s.IssuerAddress, c.ports.issuer, p.merchant_account, kMsgMerchantAccount,
                     issuer_key, p.issuer_session_key.view(), c.sender);
  }
}

// The completion: credit, the merchant's account for the Issuer's record, the notices, the
// success and the 20s, in the order the protocol gives them.
void Complete(GatewayContext& c, const GatewayPurchase& p) {
  std::string amount = std::to_string(p.amount);
  SendTo(c, p, Partner::kAcquirer, kMsgTransfer, amount);
  SendTo(c, p, Partner::kIssuer, kMsgMerchantAccount, p.merchant_account);
  SendTo(c, p, Partner::kMerchant, kMsgMerchantNotice, amount);
  SendTo(c, p, Partner::kCustomer, kMsgCustomerNotice, amount);
  StartLogEntry(c.pane);
  c.pane.Add(txt::PurchaseDone());
  for (Partner to : {Partner::kAcquirer, Partner::kIssuer, Partner::kMerchant, Partner::kCustomer})
    SendTo(c, p, to, kMsgPurchaseDone, txt::PurchaseDone());
  role::LogEnd(c);
}

// A confirmation of this purchase is awaited from now on.
void AwaitConfirmation(GatewayContext& c, GatewayPurchase& p) {
  auto now = role::Now(c);
  p.run.next_try = now + RetryInterval(c.debit_timeout_ms);
  p.run.try_until = now + std::chrono::milliseconds(c.debit_timeout_ms);
}

void TryAgain(GatewayContext& c, GatewayPurchase& p);

// A purchase an earlier run left unsettled: its credit or reversal goes at once, then again
// until confirmed.
void Resume(GatewayContext& c, GatewayPurchase& p) {
  p.run.next_try = role::Now(c);
  p.run.try_until = p.run.next_try + std::chrono::milliseconds(c.debit_timeout_ms);
  TryAgain(c, p);
}

// "   Nákup č. N", as the journal numbers the purchase.
std::string PurchaseLabel(const GatewayPurchase& p) {
  return txt::PurchaseNo() + std::to_string(p.id);
}

// Carries out the machine's actions for P: each under P's own keys, to P's own parties.
void CarryOut(GatewayContext& c, GatewayPurchase& p, const std::vector<PurchaseAction>& actions) {
  RoleState& s = c.state;
  const std::string amount = std::to_string(p.amount) + txt::Crowns();
  for (PurchaseAction a : actions) {
    switch (a) {
      case PurchaseAction::kIssuerLookup:
        SendSessionKey(c, BankRole::kIssuer, p.issuer_session_key.view(), s.IssuerKeyAtGateway);
        role::Pause(c, c.after_session_key_ms);
        SendTo(c, p, Partner::kIssuer, kMsgCustomerLookup, p.customer_hash.view());
        break;
      case PurchaseAction::kDebit:
        SendTo(c, p, Partner::kIssuer, kMsgTransfer, "-" + std::to_string(p.amount));
        SendPlainPacket(s.AcquirerAddress, c.ports.acquirer, s.GatewayPublicKey,
                        kMsgGatewayPublicKey, c.sender);
        break;
      case PurchaseAction::kAcquirerLookup:
        SendSessionKey(c, BankRole::kAcquirer, p.acquirer_session_key.view(), s.AcquirerKeyAtGateway);
        role::Pause(c, c.after_session_key_ms);
        SendTo(c, p, Partner::kAcquirer, kMsgMerchantLookup, p.merchant_hash.view());
        break;
      // The wait for the confirmation is counted from the end of the sends (each may pause).
      case PurchaseAction::kComplete:
        Complete(c, p);
        if (p.acquirer_follows_document) {
          c.pane.Add(PurchaseLabel(p) + txt::CreditUnconfirmed());
        } else {
          AwaitConfirmation(c, p);
        }
        break;
      case PurchaseAction::kReverse:
        c.pane.Add(txt::Reversing() + std::to_string(p.amount) + txt::Crowns());
        SendReversal(c, p, false);
        if (p.issuer_follows_document) {
          c.pane.Add(PurchaseLabel(p) + txt::ReversalUnconfirmed());
        } else {
          AwaitConfirmation(c, p);
        }
        break;
      case PurchaseAction::kAwaitingDebit: c.pane.Add(txt::AwaitingDebit()); break;
      case PurchaseAction::kAwaitingMerchant: c.pane.Add(txt::AwaitingMerchant()); break;
      case PurchaseAction::kRepeat: c.pane.Add(txt::Repeat()); break;
      case PurchaseAction::kNoPurchase: c.pane.Add(txt::NoPurchase()); break;
      case PurchaseAction::kOfRefused: c.pane.Add(txt::OfRefusedPurchase()); break;
      // A held purchase is no longer tried: it is not unsettled.
      case PurchaseAction::kHold: c.pane.Add(PurchaseLabel(p) + txt::SettleHeld()); break;
      case PurchaseAction::kDebitConfirmed: c.pane.Add(txt::DebitConfirmed() + amount); break;
      case PurchaseAction::kCreditConfirmed:
        c.pane.Add(PurchaseLabel(p) + txt::CreditConfirmed());
        break;
      case PurchaseAction::kReversalConfirmed:
        c.pane.Add(PurchaseLabel(p) + txt::ReversalConfirmed());
        break;
      case PurchaseAction::kNothingReversed:
        c.pane.Add(PurchaseLabel(p) + txt::NothingWasDebited());
        break;
      case PurchaseAction::kStillHeld: c.pane.Add(PurchaseLabel(p) + txt::SettleStillHeld()); break;
      case PurchaseAction::kHoldUnconfirmed:
        c.pane.Add(PurchaseLabel(p) + txt::SettleUnconfirmed() + amount);
        break;
      case PurchaseAction::kResumeCredit:
        c.pane.Add(PurchaseLabel(p) + txt::SettleCompleting() + amount);
        Resume(c, p);
        break;
      case PurchaseAction::kResumeReversal:
        c.pane.Add(PurchaseLabel(p) + txt::SettleReversing() + amount);
        Resume(c, p);
        break;
      case PurchaseAction::kClosedAtStart:
        c.pane.Add(PurchaseLabel(p) + txt::SettleNothingMoved());
        break;
    }
  }
}

void RefuseRepeated(GatewayContext& c, GatewayPurchase& p);

// Writes P's row, then its actions go, with those of steps held before them. A journal that
// refuses (a full disk) holds them back, nothing of a step goes before its row, and the row is
// tried again at the purchase's next try, so it goes on as soon as there is room, without a
// restart or another datagram.
void RecordAndCarryOut(GatewayContext& c, GatewayPurchase& p, PurchaseStage before,
                       std::vector<PurchaseAction> actions) {
  PurchaseRun& run = p.run;
  const bool was_held = run.unrecorded;
  try {
    if (!Record(c, p, run.unrecorded ? run.recorded_stage : before)) {
      RefuseRepeated(c, p);
      return;
    }
  } catch (const std::exception& e) {
    if (!run.unrecorded) run.recorded_stage = before;
    run.unrecorded = true;
    run.held_actions.insert(run.held_actions.end(), actions.begin(), actions.end());
    run.next_try = role::Now(c) + RetryInterval(c.debit_timeout_ms);
    const auto* records = dynamic_cast<const ERecordsError*>(&e);
    c.pane.Add(PurchaseLabel(p) + (records != nullptr && records->Unreachable() ? txt::JournalUnreachable() : txt::JournalHeld()));
    return;
  }
  run.unrecorded = false;
  actions.insert(actions.begin(), run.held_actions.begin(), run.held_actions.end());
  run.held_actions.clear();
  if (was_held) c.pane.Add(PurchaseLabel(p) + txt::JournalTaken());
  CarryOut(c, p, actions);
}

// Feeds P one event, the only way a purchase changes: the journal first when the row it
// records changed, then the datagrams.
void Apply(GatewayContext& c, GatewayPurchase& p, PurchaseEvent e) {
  e.now = role::Now(c);
  e.unix_ms = UnixMs();
  PurchaseTransition t = PurchaseStep(p, e);
  const bool changed = JournalDiffers(p, t.next);
  const PurchaseStage before = p.stage;
  p.Wipe();
  p = std::move(t.next);
  if (!changed && !p.run.unrecorded) {
    CarryOut(c, p, t.actions);
    return;
  }
  RecordAndCarryOut(c, p, before, std::move(t.actions));
}

// Lets go of the purchases being settled that need nothing more of this run.
void DropSettled(GatewayContext& c) {
  auto done = [](GatewayPurchase& p) {
    if (p.Unsettled() || p.run.unrecorded) return false;
    p.Wipe();
    return true;
  };
  c.settling.erase(std::remove_if(c.settling.begin(), c.settling.end(), done), c.settling.end());
}

// Before a bank's step message is opened: false, with what is said, when P does not take it.
[[nodiscard]] bool Gate(GatewayContext& c, GatewayPurchase& p, PurchaseEvent::Kind step) {
  std::optional<PurchaseAction> gate = PurchaseGate(p, step);
  if (!gate) return true;
  CarryOut(c, p, {*gate});
  return false;
}

// An error text of the shop's messages goes back to that shop as 25.
auto BackMerchant(GatewayContext& c, const PeerConversation& shop) {
  return [&c, &shop](const std::string& error) {
    SendToPeer(c, &shop, c.ports.shop, kMsgGatewayError, error);
  };
}

// Ends the shop's message with Text, told to the shop as 25.
void RefuseToMerchant(GatewayContext& c, const PeerConversation& shop, const std::string& text) {
  role::LogErrorEnd(c, text);
  SendToPeer(c, &shop, c.ports.shop, kMsgGatewayError, text);
}

// A customer's section or an amount packet that took part in a purchase before.
void RefuseReplay(GatewayContext& c, const PeerConversation& shop) {
  RefuseToMerchant(c, shop, txt::RepeatedPayment());
}

// P's debit was to go, but another purchase's debit took its 3 or its customer's section
// first: two copies of one purchase were under way at once. Nothing of P's debit went or goes
// (what its step held back is dropped); it ends, and its shop is told as of any other replay
// while P is its purchase.
void RefuseRepeated(GatewayContext& c, GatewayPurchase& p) {
  p.run.unrecorded = false;
  p.run.held_actions.clear();
  p.run.digests_pending = false;
  Apply(c, p, {PurchaseEvent::kRepeated});
  PeerConversation* shop = ShopOf(c, p);
  if (shop && IsCurrent(c, &p)) {
    RefuseReplay(c, *shop);
  } else {
    role::LogErrorEnd(c, txt::RepeatedPayment());
  }
}

// A HASH code is 40 upper-case hex digits, as the Issuer keeps them. Anything else (nothing,
// an error text, a section never opened) names nobody, so no bank is asked for it.
bool IsHashCode(std::string_view text) {
  return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char ch) {
           return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F');
         });
}

// Why no purchase may go to the Issuer with the customer of the shop's last transfer request:
// its section took part in an earlier purchase, or it gave no HASH code. Null when it may.
const std::string* CustomerRefusal(GatewayContext& c, const PeerConversation& shop) {
  if (!shop.request_section.empty() && c.store.WasUsed(shop.request_section)) {
    return &txt::RepeatedPayment();
  }
  if (!IsHashCode(shop.customer_hash)) return &txt::CannotPay();
  return nullptr;
}

// Purchase P names its customer to the Issuer: it takes the customer's section of its shop's
// last transfer request, which no other purchase may take after it (Section, its digest, goes
// to the purchase with its step, to be recorded with its debit; left empty when taken at an
// earlier try of this step), and the wallet that section came from becomes P's. False, with P
// ended and the shop told, when the customer was lost after the 3 (a spent section came
// since, or none: the HASH code left comes from a section an earlier purchase took).
[[nodiscard]] bool TakeCustomerSection(GatewayContext& c, GatewayPurchase& p, PeerConversation& shop,
                                       std::string& section) {
  if (!p.customer_section.empty()) return true;
  const std::string* refusal = CustomerRefusal(c, shop);
  if (!refusal && shop.request_section.empty()) refusal = &txt::RepeatedPayment();
  if (refusal) {
    Apply(c, p, {PurchaseEvent::kReplaced});
    RefuseToMerchant(c, shop, *refusal);
    return false;
  }
  // The section was sealed by the wallet, for the pair the wallet was given; its digest is
  // recorded under that pair when the purchase's debit goes.
  const PeerConversation* wallet =
      shop.customer_address.empty() ? nullptr : c.wallets.Find(shop.customer_address);
  p.run.section_key_id = wallet ? wallet->key_id : 0;
  section = std::move(shop.request_section);
  shop.request_section.clear();
  if (!shop.customer_address.empty()) p.wallet_address = shop.customer_address;
  if (PeerConversation* wallet = WalletOf(c, p)) wallet->TakePart(p.id);
  return true;
}

role::PeerKeyAnswer CustomerKeyAnswer(GatewayContext& c) {
  return {txt::CustomerPublicKey(), PeerPublicKey(c), kMsgGatewayPublicKey, c.ports.wallet};
}
role::PeerKeyAnswer MerchantKeyAnswer(GatewayContext& c) {
  return {txt::MerchantPublicKey(), PeerPublicKey(c), kMsgGatewayPublicKey, c.ports.shop};
}

// Keeps the customer's section of a shop's transfer request in the shop's conversation, and
// its digest. A section that a purchase took before is a recording, or a wallet that kept its
// session key (sealing gives the same text again): its HASH code is not kept, and false. Its
// digest is, so the amount that follows is refused too.
bool KeepCustomerSection(GatewayContext& c, PeerConversation& shop, const std::string& section) {
  shop.request_section = section.empty() ? std::string() : SingleUseDigest(section);
  shop.customer_address.clear();
  if (!shop.request_section.empty() && c.store.WasUsed(shop.request_section)) {
    shop.customer_hash = std::string();
    return false;
  }
  shop.customer_hash = Secret(section);
  return true;
}

// The wallets that have given their keys, most recent first.
template <class Take>
PeerConversation* KeyedWallet(GatewayContext& c, Take&& take) {
  return c.wallets.FindIf([&](PeerConversation& w) {
    return !w.session_key.Get().empty() && !w.public_key.Get().empty() && take(w);
  });
}

// Section opened under Wallet's session key: its HASH code, or an error text when it is not
// this wallet's (or cannot be read at all).
std::string OpenSectionOf(GatewayContext& c, const PeerConversation& wallet, const std::string& section) {
  std::string text;
  const bool opened = WithPeerPair(c, wallet, [&](const RsaKey& pub, const RsaKey& priv) {
    return TryOpenSealedSection(section, wallet.session_key.Get().view(), pub, priv, text);
  });
  return opened ? text : DigestMismatchText();
}

// A spent customer's section: the wallet whose session key opens it is told. The shop is told
// once, on the amount that follows. A section that opens under no wallet's key is no wallet's
// message, and no wallet hears of it. The end line waits for that amount: written now, it
// would clear the shop's keys at once (partners in other processes), and the amount could be
// neither opened nor answered.
void RefuseSpentSection(GatewayContext& c, const std::string& section) {
  c.pane.Add(txt::RepeatedPayment());
  PeerConversation* wallet = KeyedWallet(c, [&](PeerConversation& w) {
    return !IsErrorText(OpenSectionOf(c, w, section));
  });
  SendToPeer(c, wallet, c.ports.wallet, kMsgGatewayError, txt::RepeatedPayment());
}

// The customer's section of a transfer request, opened under the wallet that sealed it: tried
// under the wallets that have given their keys and have no purchase under way, most recent
// first, the one whose session key opens it with a matching digest is the customer; the shop
// keeps its HASH code and address. When none opens it, it is opened under the most recent
// wallet's key (none without one), and what that gives (an error text) is kept.
void OpenCustomerSection(GatewayContext& c, PeerConversation& shop, const std::string& section) {
  RoleState& s = c.state;
  std::string hash;
  PeerConversation* wallet = KeyedWallet(c, [&](PeerConversation& w) {
    if (PurchaseUnderWay(c.purchases, w.purchase)) return false;
    std::string opened = OpenSectionOf(c, w, section);
    if (IsErrorText(opened)) return false;
    hash = std::move(opened);
    return true;
  });
  if (wallet == nullptr) {
    wallet = c.wallets.FindIf([](PeerConversation& w) { return !w.session_key.Get().empty(); });
    if (wallet) {
      hash = WithPeerPair(c, *wallet, [&](const RsaKey& pub, const RsaKey& priv) {
        return OpenSealedSection(section, wallet->session_key.Get().view(), pub, priv);
      });
    } else {
      hash = OpenSealedSection(section, std::string_view(), s.GatewayPublicKey, s.GatewayPrivateKey);
    }
  }
  shop.customer_address = wallet ? wallet->address : std::string();
  shop.customer_hash = std::move(hash);
}

void OnTransferRequest(GatewayContext& c, PeerConversation& shop, const std::string& packet) {
  std::string first, merchant_hash;
  try {
    WithPeerPair(c, shop, [&](const RsaKey& pub, const RsaKey& priv) {
      OpenTwoPartPacket(packet, pub, priv, shop.session_key, first, merchant_hash);
    });
  } catch (...) {
    // The first section is kept even when the second cannot be opened.
    KeepCustomerSection(c, shop, first);
    throw;
  }
  bool fresh = KeepCustomerSection(c, shop, first);
  shop.hash = std::move(merchant_hash);
  if (role::EndsWithError(c, std::string(shop.hash), BackMerchant(c, shop))) return;
  if (!fresh) {
    RefuseSpentSection(c, first);
    return;
  }
  c.pane.Add(txt::TransferRequest());
  c.pane.Add(txt::MerchantHashHeading());
  c.pane.Add("   " + std::string(shop.hash));
  OpenCustomerSection(c, shop, first);
  if (role::EndsWithError(c, std::string(shop.customer_hash), BackMerchant(c, shop))) return;
  c.pane.Add(txt::CustomerHashHeading());
  c.pane.Add("   " + std::string(shop.customer_hash));
}

// Purchase P gives its place to its shop's new one; while its credit or reversal is not
// confirmed, it is kept among those being settled.
void SetAside(GatewayContext& c, std::list<GatewayPurchase>::iterator p) {
  if (p->UnderWay()) Apply(c, *p, {PurchaseEvent::kReplaced});
  if (p->Unsettled() || p->run.unrecorded) {
    c.settling.push_back(std::move(*p));
  } else {
    p->Wipe();
  }
  c.purchases.erase(p);
}

// Room for a new purchase: the purchases no longer under way make way for it, oldest first;
// false when Most are under way.
bool MakeRoom(GatewayContext& c) {
  for (auto p = c.purchases.begin(); p != c.purchases.end() && c.purchases.size() >= c.most_purchases;) {
    auto next = std::next(p);
    if (!p->UnderWay()) SetAside(c, p);
    p = next;
  }
  return c.purchases.size() < c.most_purchases;
}

void OnAmount(GatewayContext& c, PeerConversation& shop, const std::string& packet) {
  RoleState& s = c.state;
  GatewayPurchase* own = PurchaseOfShop(c, shop.address);
  // The 3 that opened the shop's purchase under way, again: UDP delivering it twice.
  if (own && own->UnderWay() && packet == own->opening_packet) {
    c.pane.Add(txt::Repeat());
    return;
  }
  // Any other 3 whose purchase's debit went is a recording, or a shop that kept its session
  // key: told so, never moved money again. One whose purchase is still before the bank may
  // open a second purchase; only the first of the two to reach its debit goes on.
  std::string digest = SingleUseDigest(packet);
  if (c.store.WasUsed(digest)) {
    RefuseReplay(c, shop);
    return;
  }
  std::string text = OpenFromPeer(c, shop, packet);
  if (role::EndsWithError(c, text, BackMerchant(c, shop))) return;
  std::optional<std::int32_t> amount = role::PositiveAmount(text);
  if (!amount) {
    RefuseToMerchant(c, shop, txt::InvalidAmount());
    return;
  }
  if (!c.taking_purchases) {
    RefuseToMerchant(c, shop, txt::StopTaking());
    return;
  }
  // Refused before any bank hears of it, and before it replaces the shop's purchase under
  // way. A 3 before any transfer request may go on: the request has until the Issuer's 98,
  // where it is checked again.
  const bool request_came = !shop.request_section.empty() || !shop.customer_hash.Get().empty();
  if (const std::string* refusal = CustomerRefusal(c, shop); refusal && request_came) {
    RefuseToMerchant(c, shop, *refusal);
    return;
  }
  // The shop's own purchase makes way for its new one; another shop's never does.
  if (!(own && own->UnderWay()) && !MakeRoom(c)) {
    RefuseToMerchant(c, shop, txt::GatewayBusy());
    return;
  }
  s.PaymentAmount = *amount;
  // A new purchase replaces the shop's one under way; a debit that one may have made is
  // undone first.
  for (auto it = c.purchases.begin(); it != c.purchases.end(); ++it) {
    if (it->shop_address == shop.address) {
      SetAside(c, it);
      break;
    }
  }
  GatewayPurchase& p = c.purchases.emplace_back(
      NewPurchase(*amount, packet, UnixMs(), !c.Partner(BankRole::kIssuer).confirms,
                  !c.Partner(BankRole::kAcquirer).confirms));
  p.shop_address = shop.address;
  p.wallet_address = shop.customer_address;
  // Its digest is recorded when its debit goes: one that never reaches a bank leaves none.
  p.run.amount_digest = std::move(digest);
  p.run.amount_key_id = shop.key_id;
  p.run.digests_pending = true;
  Record(c, p);
  shop.TakePart(p.id);
  if (PeerConversation* wallet = WalletOf(c, p)) wallet->TakePart(p.id);
  OnStrandOf(c, p);
  c.pane.Add(txt::AmountToTransfer() + text + txt::Crowns());
  SendPlainPacket(s.IssuerAddress, c.ports.issuer, s.GatewayPublicKey, kMsgGatewayPublicKey,
                  c.sender);
}

// The oldest purchase for which Waits is true; else the one most recently opened (which
// says why it takes no such message), or none.
template <class Waits>
GatewayPurchase& OldestWaiting(GatewayContext& c, Waits&& waits) {
  for (GatewayPurchase& p : c.purchases) {
    if (p.UnderWay() && waits(p)) return p;
  }
  GatewayPurchase* latest = Latest(c);
  return latest ? *latest : NoPurchase();
}

// The Issuer's key (98) carries nothing of a purchase: it is the oldest one's that waits for it.
void OnIssuerPublicKey(GatewayContext& c, const std::string& packet) {
  RoleState& s = c.state;
  GatewayPurchase& p = OldestWaiting(c, [](const GatewayPurchase& q) {
    return q.stage == PurchaseStage::kOpened && !q.issuer_keyed;
  });
  if (!Gate(c, p, PurchaseEvent::kIssuerKey)) return;
  OnStrandOf(c, p);
  std::optional<std::string> key = role::ReadPublicKey(c, packet);
  if (!key || !role::PartnerKeyAccepted(c, BankRole::kIssuer, *key, s.IssuerKeyAtGateway)) return;
  PeerConversation none(std::string{});
  PeerConversation* shop = ShopOf(c, p);
  std::string section;
  if (!TakeCustomerSection(c, p, shop ? *shop : none, section)) return;
  if (!(s.IssuerKeyAtGateway == *key)) s.IssuerKeyAtGateway = *key;
  c.pane.Add(txt::IssuerPublicKey());
  c.pane.Add(role::KeyLine(s.IssuerKeyAtGateway));
  PurchaseEvent e(PurchaseEvent::kIssuerKey, std::move(*key), MakeSessionKey(kSessionKeyLength));
  if (shop) {
    e.customer_hash = shop->customer_hash;
    e.merchant_hash = shop->hash;
  }
  e.customer_section = std::move(section);
  Apply(c, p, std::move(e));
}

// The Acquirer's key (97), the oldest purchase's whose debit went and that waits for it.
void OnAcquirerPublicKey(GatewayContext& c, const std::string& packet) {
  RoleState& s = c.state;
  GatewayPurchase& p = OldestWaiting(c, [](const GatewayPurchase& q) {
    return q.stage == PurchaseStage::kDebitSent && !q.acquirer_keyed;
  });
  if (!Gate(c, p, PurchaseEvent::kAcquirerKey)) return;
  OnStrandOf(c, p);
  std::optional<std::string> key = role::ReadPublicKey(c, packet);
  if (!key || !role::PartnerKeyAccepted(c, BankRole::kAcquirer, *key, s.AcquirerKeyAtGateway)) {
    return;
  }
  if (!(s.AcquirerKeyAtGateway == *key)) s.AcquirerKeyAtGateway = *key;
  c.pane.Add(txt::AcquirerPublicKey());
  c.pane.Add(role::KeyLine(s.AcquirerKeyAtGateway));
  PurchaseEvent e(PurchaseEvent::kAcquirerKey, std::move(*key), MakeSessionKey(kSessionKeyLength));
  if (PeerConversation* shop = ShopOf(c, p)) e.merchant_hash = shop->hash;
  Apply(c, p, std::move(e));
}

// A bank's step message (7, 6): the purchase whose session key with Bank opens it with a
// matching digest, Text what it says; null, with what is said, when that purchase takes no
// such step (a late word of one refused or ended meanwhile). When none opens it and the
// gateway has one purchase, it is that one's, opened under its key (what that gives is its
// answer); with several, it is none of theirs: the others do not end on a word that is not
// theirs.
GatewayPurchase* OpenForStep(GatewayContext& c, Partner bank, PurchaseEvent::Kind step,
                             const std::string& packet, std::string& text) {
  for (auto p = c.purchases.rbegin(); p != c.purchases.rend(); ++p) {
    const Secret& key = BankKeyOf(*p, bank);
    if (key.empty()) continue;
    if (std::optional<std::string> opened = TryOpenUnder(c, key.view(), packet)) {
      if (!Gate(c, *p, step)) return nullptr;
      text = std::move(*opened);
      return &*p;
    }
    // Not under this purchase's key.
  }
  if (c.purchases.size() > 1) {
    c.pane.Add(DigestMismatchText());
    return nullptr;
  }
  GatewayPurchase* latest = Latest(c);
  GatewayPurchase& p = latest ? *latest : NoPurchase();
  if (!Gate(c, p, step)) return nullptr;
  try {
    text = OpenUnder(c, BankKeyOf(p, bank).view(), packet);
  } catch (const std::exception&) {
    text = DigestMismatchText();  // reads as nothing under its key
  }
  return &p;
}

void OnCustomerAccount(GatewayContext& c, const std::string& packet) {
  std::string account;
  GatewayPurchase* p = OpenForStep(c, Partner::kIssuer, PurchaseEvent::kCustomerAccount, packet, account);
  if (p == nullptr) return;
  OnStrandOf(c, *p);
  if (IsErrorText(account)) {
    role::LogErrorEnd(c, account);
    Apply(c, *p, {PurchaseEvent::kIssuerFailed});
    PassOn(c, *p, account, {Partner::kIssuer, Partner::kAcquirer, Partner::kCustomer,
                            Partner::kMerchant});
    return;
  }
  c.pane.Add(txt::DebitedFrom() + account);
  Apply(c, *p, {PurchaseEvent::kCustomerAccount, account, p->issuer_session_key});
}

void OnMerchantAccount(GatewayContext& c, const std::string& packet) {
  std::string account;
  GatewayPurchase* p = OpenForStep(c, Partner::kAcquirer, PurchaseEvent::kMerchantAccount, packet, account);
  if (p == nullptr) return;
  OnStrandOf(c, *p);
  if (IsErrorText(account)) {
    role::LogErrorEnd(c, account);
    Apply(c, *p, {PurchaseEvent::kAcquirerFailed});
    PassOn(c, *p, account, {Partner::kAcquirer, Partner::kIssuer, Partner::kCustomer,
                            Partner::kMerchant});
    return;
  }
  c.pane.Add(txt::CreditedTo() + account);
  Apply(c, *p, {PurchaseEvent::kMerchantAccount, account});
}

// A bank's word about a purchase belongs to the purchase whose session key with that bank
// opens it with a matching digest: of the shops' purchases, the most recently opened tried
// first, then those being settled. Which tells the purchase; when none opens it, none, and
// the text is the digest mismatch text (a datagram that reads as nothing under a purchase's
// key is no purchase's word).
std::string OpenUnderPurchaseKeys(GatewayContext& c, Partner bank, const std::string& packet,
                                  GatewayPurchase** which) {
  std::vector<GatewayPurchase*> candidates;
  for (auto p = c.purchases.rbegin(); p != c.purchases.rend(); ++p) candidates.push_back(&*p);
  for (GatewayPurchase& p : c.settling) candidates.push_back(&p);
  *which = nullptr;
  for (GatewayPurchase* p : candidates) {
    const Secret& key = BankKeyOf(*p, bank);
    if (key.empty()) continue;
    if (std::optional<std::string> text = TryOpenUnder(c, key.view(), packet)) {
      *which = p;
      return std::move(*text);
    }
    // Not under this purchase's key: the next one is tried.
  }
  return DigestMismatchText();
}

// The Issuer's word that it committed the debit, with the amount debited.
void OnDebitApplied(GatewayContext& c, const std::string& packet) {
  GatewayPurchase* which = nullptr;
  std::string text = OpenUnderPurchaseKeys(c, Partner::kIssuer, packet, &which);
  // The word is a purchase's only when it came under the key its debit went under, and the
  // purchase is its shop's last: one replaced since is being settled.
  if (which == nullptr) {
    c.pane.Add(txt::NoPurchase());
    return;
  }
  OnStrandOf(c, *which);
  if (IsErrorText(text)) {
    role::LogErrorEnd(c, text);
    return;
  }
  if (!IsCurrent(c, which)) {
    c.pane.Add(txt::NoPurchase());
    return;
  }
  Apply(c, *which, {PurchaseEvent::kDebitApplied, text, which->issuer_session_key});
}

// A bank's confirmation (12 of a credit, 14 of a reversal) of whichever purchase's key it
// came under.
void OnConfirmation(GatewayContext& c, int id, const std::string& packet) {
  const Partner bank = id == kMsgCreditApplied ? Partner::kAcquirer : Partner::kIssuer;
  GatewayPurchase* which = nullptr;
  std::string text = OpenUnderPurchaseKeys(c, bank, packet, &which);
  const PurchaseEvent::Kind kind =
      id == kMsgCreditApplied ? PurchaseEvent::kCreditDone : PurchaseEvent::kReversalDone;
  if (which == nullptr) {
    c.pane.Add(txt::NoPurchase());
    return;
  }
  OnStrandOf(c, *which);
  const bool current = IsCurrent(c, which);
  Apply(c, *which, {kind, text});
  if (!current) DropSettled(c);
}

// A wallet's error (21) or a shop's (22), opened under its own conversation's key: it goes on
// its purchase's strand while it is in one under way.
void OnPeerError(GatewayContext& c, int id, PeerConversation& peer, const std::string& packet) {
  for (GatewayPurchase& p : c.purchases) {
    if (p.id == peer.purchase && p.UnderWay()) OnStrandOf(c, p);
  }
  std::string text = OpenFromPeer(c, peer, packet);
  role::LogErrorEnd(c, text);
  if (id == kMsgMerchantError) SendToPeer(c, &peer, c.ports.shop, kMsgGatewayError, text);
}

// A bank's error (23, 24): the purchase whose key it came under; under none, the most
// recently opened purchase's.
void OnBankError(GatewayContext& c, int id, const std::string& packet) {
  const Partner bank = id == kMsgIssuerError ? Partner::kIssuer : Partner::kAcquirer;
  GatewayPurchase* which = nullptr;
  std::string text = OpenUnderPurchaseKeys(c, bank, packet, &which);
  GatewayPurchase* latest = Latest(c);
  if (which == nullptr && latest == nullptr) {
    role::LogErrorEnd(c, text);  // no purchase to end, nobody to tell
    return;
  }
  if (which == nullptr && c.purchases.size() > 1) {
    // Under no purchase's key, with several under way: none of them ends on it.
    c.pane.Add(text);
    return;
  }
  GatewayPurchase& concerned = which ? *which : *latest;
  OnStrandOf(c, concerned);
  role::LogErrorEnd(c, text);
  const bool current = which == nullptr || IsCurrent(c, which);
  if (id == kMsgAcquirerError && text == DigestMismatchText() &&
      concerned.stage == PurchaseStage::kCompleted) {
    // The Acquirer could not read a credit, or a datagram that opens under no key of its own
    // drew that answer: no word on the merchant's money. The credit goes on being sent.
    return;
  }
  if (!current) {
    // A purchase being settled: a refused credit leaves it to the operator (its merchant was
    // told it is done); nothing is taken back and nobody else is told.
    if (id == kMsgAcquirerError) Apply(c, concerned, {PurchaseEvent::kAcquirerFailed});
    DropSettled(c);
    return;
  }
  if (id == kMsgIssuerError) {
    Apply(c, concerned, {PurchaseEvent::kIssuerFailed});
    PassOn(c, concerned, text, {Partner::kAcquirer, Partner::kMerchant, Partner::kCustomer});
    return;
  }
  // The merchant's side failed: before the completion the debit is undone; after it the
  // purchase waits for the operator, and the parties, told it is done, hear nothing more.
  const bool told = concerned.stage == PurchaseStage::kCompleted;
  Apply(c, concerned, {PurchaseEvent::kAcquirerFailed});
  if (told) return;
  PassOn(c, concerned, text, {Partner::kIssuer, Partner::kMerchant, Partner::kCustomer});
}

// How long a credit or reversal waits between tries once its wait is over: the bank is down
// or cut off, and is settled within this of its return, not only at the gateway's next start.
std::chrono::milliseconds SlowRetryInterval(int debit_timeout_ms) {
  return std::max(RetryInterval(debit_timeout_ms), std::chrono::milliseconds(debit_timeout_ms));
}

// Sends the credit or reversal of P again; once its wait is over, at the slower pace. Neither
// is ever given up on: the merchant was told of a credit, and a reversal is the customer's.
void TryAgain(GatewayContext& c, GatewayPurchase& p) {
  const auto now = role::Now(c);
  if (now > p.run.try_until && !p.run.waited_out) {
    c.pane.Add(PurchaseLabel(p) + txt::SettleLeftOpen());
    p.run.waited_out = true;
  } else {
    c.pane.Add(PurchaseLabel(p) + txt::SettleRetry());
  }
  // The Issuer may have restarted since and lost the purchase's key: it is given the key
  // again as a settlement key, which leaves the key of a conversation under way alone. A
  // credit needs it only for the Issuer's payment record, once a run.
  if (p.stage == PurchaseStage::kReversing) {
    SendReversal(c, p, true);
  } else {
    SendCredit(c, p, p.run.tries == 0);
  }
  ++p.run.tries;
  // From the end of the sends: the datagrams that came meanwhile, the answer among them, are
  // handled before the next try.
  p.run.next_try = role::Now(c) + (p.run.waited_out ? SlowRetryInterval(c.debit_timeout_ms)
                                            : RetryInterval(c.debit_timeout_ms));
}

std::optional<std::chrono::steady_clock::time_point> DebitDeadline(const GatewayPurchase& p,
                                                                  int debit_timeout_ms) {
  // Until the purchase completes: a debit whose merchant's account never comes is undone too.
  if (!p.UnderWay() || !p.DebitMayStand()) return std::nullopt;
  return p.debit_sent_at + std::chrono::milliseconds(debit_timeout_ms);
}

// The conversation a wallet's or a shop's message belongs to: the sender's, heard from now.
PeerConversation* PeerOf(GatewayContext& c, int id, const std::string& from) {
  switch (id) {
    case kMsgCustomerSessionKey: return &c.wallets.Heard(from, role::Now(c));
    case kMsgMerchantSessionKey: return &c.shops.Heard(from, role::Now(c));
    case kMsgCustomerError:
      return c.wallets.Find(from) ? &c.wallets.Heard(from, role::Now(c)) : nullptr;
    case kMsgTransferRequest:
    case kMsgAmount:
    case kMsgMerchantError:
      return c.shops.Find(from) ? &c.shops.Heard(from, role::Now(c)) : nullptr;
    default: return nullptr;
  }
}

}  // namespace

bool PurchaseUnderWay(const std::list<GatewayPurchase>& purchases, std::int64_t id) {
  if (id == 0) return false;
  return std::any_of(purchases.begin(), purchases.end(),
                     [id](const GatewayPurchase& p) { return p.id == id && p.UnderWay(); });
}

std::optional<std::chrono::steady_clock::time_point> NextGatewayDeadline(
    const std::list<GatewayPurchase>& purchases, const std::vector<GatewayPurchase>& settling,
    int debit_timeout_ms) {
  std::optional<std::chrono::steady_clock::time_point> next;
  auto consider = [&](const GatewayPurchase& p) {
    auto at = DebitDeadline(p, debit_timeout_ms);
    if (p.Unsettled() || p.run.unrecorded) {
      if (!at || p.run.next_try < *at) at = p.run.next_try;
    }
    if (at && (!next || *at < *next)) next = at;
  };
  for (const GatewayPurchase& p : purchases) consider(p);
  for (const GatewayPurchase& p : settling) consider(p);
  return next;
}

namespace {
void SweepJournal(GatewayContext& c);
}  // namespace

void GatewayTimer(GatewayContext& c) {
  for (GatewayPurchase& p : c.purchases) {
    OnStrandOf(c, p);
    const auto now = role::Now(c);
    auto deadline = DebitDeadline(p, c.debit_timeout_ms);
    if (!deadline || now < *deadline) continue;
    const std::string& text = p.debit == DebitOutcome::kApplied || p.debit == DebitOutcome::kAssumed
                                  ? txt::MerchantTimedOut()
                                  : txt::DebitTimedOut();
    StartLogEntry(c.pane);
    role::LogErrorEnd(c, text);
    Apply(c, p, {PurchaseEvent::kDeadline});
    PassOn(c, p, text, {Partner::kAcquirer, Partner::kMerchant, Partner::kCustomer});
  }
  // A row the journal refused is written again first; only then does anything of it go.
  auto due = [&](GatewayPurchase& p) {
    OnStrandOf(c, p);
    if (p.run.next_try > role::Now(c)) return;
    if (p.run.unrecorded) {
      RecordAndCarryOut(c, p, p.stage, {});
    } else if (p.Unsettled()) {
      TryAgain(c, p);
    }
  };
  for (GatewayPurchase& p : c.purchases) due(p);
  for (GatewayPurchase& p : c.settling) due(p);
  DropSettled(c);
  SweepJournal(c);
}

namespace {

// An open row of the journal that no purchase in hand is: settled as a restart settles it.
void SettleRow(GatewayContext& c, TJournalPurchase& j) {
  GatewayPurchase p = FromJournal(j);
  j.Wipe();
  StartLogEntry(c.pane);
  OnStrandOf(c, p);
  Apply(c, p, {PurchaseEvent::kRestart});
  // Kept while its credit or reversal is out, or while its row waits for room on the disk.
  if (p.Unsettled() || p.run.unrecorded) {
    c.settling.push_back(std::move(p));
  } else {
    p.Wipe();
  }
}

// The open rows of this instance that no purchase in hand is, settled. Such a row is one
// whose commit took effect while the gateway heard of a failure (its database server went
// away during the commit): the purchase was written again, or refused, and the row would stay
// open until the next start.
void SweepJournal(GatewayContext& c) {
  if (c.last_sweep == nullptr) return;
  const auto now = role::Now(c);
  if (now - *c.last_sweep < kJournalSweep) return;
  *c.last_sweep = now;
  std::vector<TJournalPurchase> open;
  try {
    open = c.store.OpenPurchasesOf(c.instance);
  } catch (const std::exception&) {
    return;  // the journal cannot be read now: looked through again at the next sweep
  }
  std::set<std::int64_t> in_hand;
  for (const GatewayPurchase& p : c.purchases) in_hand.insert(p.id);
  for (const GatewayPurchase& p : c.settling) in_hand.insert(p.id);
  for (TJournalPurchase& j : open) {
    if (in_hand.count(j.Id) == 0) SettleRow(c, j);
    j.Wipe();
  }
}

}  // namespace

void SettleJournal(GatewayContext& c, int keep_days) {
  c.keep_days = keep_days;
  c.store.DropSettledBefore(UnixMs() - static_cast<std::int64_t>(keep_days) * 24 * 3600 * 1000);
  for (TJournalPurchase& j : c.store.OpenPurchasesOf(c.instance)) SettleRow(c, j);
  if (c.last_sweep != nullptr) *c.last_sweep = role::Now(c);
}

void ProcessGatewayMessage(GatewayContext& c, const std::string& packet, const std::string& from) {
  RoleState& s = c.state;
  s.Owner().Check();  // the engine thread's alone (checked in the sanitizer builds)
  int id = role::BeginMessage(c, packet);
  if (!role::AdmitFrom(c, id,
                       {kMsgIssuerPublicKey, kMsgCustomerAccount, kMsgDebitApplied, kMsgIssuerError,
                        kMsgReversalApplied},
                       BankRole::kIssuer, from, packet) ||
      !role::AdmitFrom(c, id, {kMsgAcquirerPublicKey, kMsgMerchantAccount, kMsgAcquirerError,
                               kMsgCreditApplied},
                       BankRole::kAcquirer, from, packet)) {
    return;
  }
  // The wallet's or the shop's own conversation: made by its key packets, found by its
  // address for the rest. A peer that gave no key is answered as one with none, and leaves
  // nothing kept.
  PeerConversation* peer = PeerOf(c, id, from);
  std::optional<PeerConversation> stranger;
  if (peer == nullptr) peer = &stranger.emplace(from);
  switch (id) {
    case kMsgCustomerPublicKey:
      if (PeerConversation* w = role::OnPeerPublicKey(c, packet, from, c.wallets, CustomerKeyAnswer(c))) {
        peer = w;
        w->key_id = PeerKeyId(c);  // the pair its 95 announced
      }
      break;
    case kMsgCustomerSessionKey:
      peer->session_key = WithPeerPair(c, *peer, [&](const RsaKey& pub, const RsaKey& priv) {
        return OpenWrappedPacket(packet, pub, priv);
      });
      c.pane.Add(txt::CustomerSessionKey());
      break;
    case kMsgMerchantPublicKey:
      if (PeerConversation* m = role::OnPeerPublicKey(c, packet, from, c.shops, MerchantKeyAnswer(c))) {
        peer = m;
        m->key_id = PeerKeyId(c);  // the pair its 95 announced
      }
      break;
    case kMsgMerchantSessionKey:
      peer->session_key = WithPeerPair(c, *peer, [&](const RsaKey& pub, const RsaKey& priv) {
        return OpenWrappedPacket(packet, pub, priv);
      });
      c.pane.Add(txt::MerchantSessionKey());
      break;
    case kMsgTransferRequest: OnTransferRequest(c, *peer, packet); break;
    case kMsgAmount: OnAmount(c, *peer, packet); break;
    case kMsgIssuerPublicKey: OnIssuerPublicKey(c, packet); break;
    case kMsgCustomerAccount: OnCustomerAccount(c, packet); break;
    case kMsgAcquirerPublicKey: OnAcquirerPublicKey(c, packet); break;
    case kMsgMerchantAccount: OnMerchantAccount(c, packet); break;
    case kMsgDebitApplied: OnDebitApplied(c, packet); break;
    case kMsgCreditApplied:
    case kMsgReversalApplied: OnConfirmation(c, id, packet); break;
    case kMsgCustomerError:
    case kMsgMerchantError: OnPeerError(c, id, *peer, packet); break;
    case kMsgIssuerError:
    case kMsgAcquirerError: OnBankError(c, id, packet); break;
    default: break;
  }
  // A peer's conversation ended outside any purchase under way: the clearing takes its keys.
  if (c.ended && !stranger && !PurchaseUnderWay(c.purchases, peer->purchase)) peer->ended = true;
}

}  // namespace ostrel
