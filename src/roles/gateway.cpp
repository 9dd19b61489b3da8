#include "roles/gateway.h"

#include <algorithm>

#include "roles/messages.h"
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

// Writes the purchase's journal row; a settled purchase keeps no key or HASH code. The
// stages that money moves on wait for the disk: the debit goes, the credit goes, the debit is
// undone. The others may be lost in a power failure without harm (a purchase that never got
// so far, or a confirmation that is asked for again).
void Record(GatewayContext& c, GatewayPurchase& p, PurchaseStage before = PurchaseStage::kNone) {
  if (!p.Opened()) return;
  TJournalPurchase j = ToJournal(p);
  j.UpdatedAt = UnixMs();
  const bool done = p.stage == PurchaseStage::kSettled || p.stage == PurchaseStage::kEnded;
  const bool money = p.stage != before && (p.stage == PurchaseStage::kDebitSent ||
                                           p.stage == PurchaseStage::kCompleted ||
                                           p.stage == PurchaseStage::kReversing ||
                                           p.stage == PurchaseStage::kHeld);
  p.id = c.store.SavePurchase(j, !done, money);
  j.Wipe();
  c.store.DropSettledWhenDue(c.keep_days);
}

// Seals Text for the partner with its address, port, public key and session key as the role
// state holds them at this moment.
void SendTo(GatewayContext& c, Partner p, int id, std::string_view text) {
  RoleState& s = c.state;
  switch (p) {
    case Partner::kIssuer:
      SendSealedPacket(s.IssuerAddress, c.ports.issuer, text, id, s.IssuerKeyAtGateway,
                       s.IssuerSessionKey, c.sender);
      break;
    case Partner::kAcquirer:
      SendSealedPacket(s.AcquirerAddress, c.ports.acquirer, text, id, s.AcquirerKeyAtGateway,
                       s.AcquirerSessionKey, c.sender);
      break;
    case Partner::kMerchant:
      SendSealedPacket(s.MerchantAddress, c.ports.shop, text, id, s.MerchantPublicKey,
                       s.MerchantSessionKey, c.sender);
      break;
    case Partner::kCustomer:
      SendSealedPacket(s.CustomerAddress, c.ports.wallet, text, id, s.CustomerPublicKey,
                       s.CustomerSessionKey, c.sender);
      break;
  }
}

void PassOn(GatewayContext& c, const std::string& text, std::initializer_list<Partner> to) {
  for (Partner p : to) SendTo(c, p, kMsgGatewayError, text);
}

std::string_view SessionKeyOf(GatewayContext& c, Partner p) {
  RoleState& s = c.state;
  switch (p) {
    case Partner::kIssuer: return s.IssuerSessionKey;
    case Partner::kAcquirer: return s.AcquirerSessionKey;
    case Partner::kMerchant: return s.MerchantSessionKey;
    case Partner::kCustomer: break;
  }
  return s.CustomerSessionKey;
}

std::string OpenFrom(GatewayContext& c, Partner p, const std::string& packet) {
  RoleState& s = c.state;
  return OpenSealedPacket(packet, SessionKeyOf(c, p), s.GatewayPublicKey, s.GatewayPrivateKey);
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
  SendTo(c, Partner::kAcquirer, kMsgTransfer, amount);
  SendTo(c, Partner::kIssuer, kMsgMerchantAccount, p.merchant_account);
  SendTo(c, Partner::kMerchant, kMsgMerchantNotice, amount);
  SendTo(c, Partner::kCustomer, kMsgCustomerNotice, amount);
  StartLogEntry(c.pane);
  c.pane.Add(txt::PurchaseDone());
  for (Partner to : {Partner::kAcquirer, Partner::kIssuer, Partner::kMerchant, Partner::kCustomer})
    SendTo(c, to, kMsgPurchaseDone, txt::PurchaseDone());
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

// Carries out the machine's actions for P. The lookups, the debit and the completion are
// the purchase under way's (they speak with the role state's conversations); the others are
// any purchase's.
void CarryOut(GatewayContext& c, GatewayPurchase& p, const std::vector<PurchaseAction>& actions) {
  RoleState& s = c.state;
  const std::string amount = std::to_string(p.amount) + txt::Crowns();
  for (PurchaseAction a : actions) {
    switch (a) {
      case PurchaseAction::kIssuerLookup:
        SendSessionKey(c, BankRole::kIssuer, s.IssuerSessionKey, s.IssuerKeyAtGateway);
        role::Pause(c, c.after_session_key_ms);
        SendTo(c, Partner::kIssuer, kMsgCustomerLookup, s.CustomerHash);
        break;
      case PurchaseAction::kDebit:
        SendTo(c, Partner::kIssuer, kMsgTransfer, "-" + std::to_string(p.amount));
        SendPlainPacket(s.AcquirerAddress, c.ports.acquirer, s.GatewayPublicKey,
                        kMsgGatewayPublicKey, c.sender);
        break;
      case PurchaseAction::kAcquirerLookup:
        SendSessionKey(c, BankRole::kAcquirer, s.AcquirerSessionKey, s.AcquirerKeyAtGateway);
        role::Pause(c, c.after_session_key_ms);
        SendTo(c, Partner::kAcquirer, kMsgMerchantLookup, s.MerchantHash);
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

// Writes P's row, then its actions go, with those of steps held before them. A journal that
// refuses (a full disk) holds them back, nothing of a step goes before its row, and the row is
// tried again at the purchase's next try, so it goes on as soon as there is room, without a
// restart or another datagram.
void RecordAndCarryOut(GatewayContext& c, GatewayPurchase& p, PurchaseStage before,
                       std::vector<PurchaseAction> actions) {
  PurchaseRun& run = p.run;
  const bool was_held = run.unrecorded;
  try {
    Record(c, p, run.unrecorded ? run.recorded_stage : before);
  } catch (const std::exception&) {
    if (!run.unrecorded) run.recorded_stage = before;
    run.unrecorded = true;
    run.held_actions.insert(run.held_actions.end(), actions.begin(), actions.end());
    run.next_try = role::Now(c) + RetryInterval(c.debit_timeout_ms);
    c.pane.Add(PurchaseLabel(p) + txt::JournalHeld());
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

// The purchase under way takes one event.
void Step(GatewayContext& c, PurchaseEvent e) { Apply(c, c.purchase, std::move(e)); }

// Lets go of the purchases being settled that need nothing more of this run.
void DropSettled(GatewayContext& c) {
  auto done = [](GatewayPurchase& p) {
    if (p.Unsettled() || p.run.unrecorded) return false;
    p.Wipe();
    return true;
  };
  c.settling.erase(std::remove_if(c.settling.begin(), c.settling.end(), done), c.settling.end());
}

// Before a bank's step message is opened: false, with what is said, when it is not handled.
[[nodiscard]] bool Gate(GatewayContext& c, PurchaseEvent::Kind step) {
  std::optional<PurchaseAction> gate = PurchaseGate(c.purchase, step);
  if (!gate) return true;
  CarryOut(c, c.purchase, {*gate});
  return false;
}

// An error text of the merchant's messages goes back to the merchant as 25.
auto BackMerchant(GatewayContext& c) {
  return [&c](const std::string& error) { SendTo(c, Partner::kMerchant, kMsgGatewayError, error); };
}

// Ends the shop's message with Text, told to the shop as 25.
void RefuseToMerchant(GatewayContext& c, const std::string& text) {
  role::LogErrorEnd(c, text);
  SendTo(c, Partner::kMerchant, kMsgGatewayError, text);
}

// A customer's section or an amount packet that took part in a purchase before.
void RefuseReplay(GatewayContext& c) { RefuseToMerchant(c, txt::RepeatedPayment()); }

// A HASH code is 40 upper-case hex digits, as the Issuer keeps them. Anything else (nothing,
// an error text, a section never opened) names nobody, so no bank is asked for it.
bool IsHashCode(std::string_view text) {
  return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char ch) {
           return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F');
         });
}

// Why no purchase may go to the Issuer with the customer of the last transfer request: its
// section took part in an earlier purchase, or it gave no HASH code. Null when it may.
const std::string* CustomerRefusal(GatewayContext& c) {
  if (!c.request_section.empty() && c.store.WasUsed(c.request_section)) return &txt::RepeatedPayment();
  if (!IsHashCode(c.state.CustomerHash)) return &txt::CannotPay();
  return nullptr;
}

// The purchase names its customer to the Issuer: it takes the customer's section of the last
// transfer request, which no other purchase may take after it (Section, marked used, goes to
// the purchase with its step; left empty when taken at an earlier try of this step). False,
// with the purchase ended and the merchant told, when the customer was lost after the 3 (a
// spent section came since, or none: the HASH code left comes from a section an earlier
// purchase took).
[[nodiscard]] bool TakeCustomerSection(GatewayContext& c, std::string& section) {
  if (!c.purchase.customer_section.empty()) return true;
  const std::string* refusal = CustomerRefusal(c);
  if (!refusal && c.request_section.empty()) refusal = &txt::RepeatedPayment();
  if (refusal) {
    Step(c, {PurchaseEvent::kReplaced});
    RefuseToMerchant(c, *refusal);
    return false;
  }
  c.store.MarkUsed(TSingleUse::CustomerSection, c.request_section);
  section = std::move(c.request_section);
  c.request_section.clear();
  return true;
}

void OnCustomerPublicKey(GatewayContext& c, const std::string& packet, const std::string& from) {
  RoleState& s = c.state;
  role::OnPeerPublicKey(c, packet, from,
                        {s.CustomerPublicKey, s.CustomerAddress,
                         {txt::CustomerPublicKey(), s.GatewayPublicKey, kMsgGatewayPublicKey, c.ports.wallet}});
}

void OnMerchantPublicKey(GatewayContext& c, const std::string& packet, const std::string& from) {
  RoleState& s = c.state;
  role::OnPeerPublicKey(c, packet, from,
                        {s.MerchantPublicKey, s.MerchantAddress,
                         {txt::MerchantPublicKey(), s.GatewayPublicKey, kMsgGatewayPublicKey, c.ports.shop}});
}

// Keeps the customer's section of a transfer request in the role state, and its digest
// while no purchase has taken it. A section that a purchase took before is a recording, or a
// wallet that kept its session key (sealing gives the same text again): its HASH code is not
// kept, and false. Its digest is, so the amount that follows is refused too.
bool KeepCustomerSection(GatewayContext& c, const std::string& section) {
  c.request_section = section.empty() ? std::string() : SingleUseDigest(section);
  if (!c.request_section.empty() && c.store.WasUsed(c.request_section)) {
    c.state.CustomerHash = std::string();
    return false;
  }
  c.state.CustomerHash = Secret(section);
  return true;
}

// A spent customer's section: the wallet whose session key opens it is told. The shop is told
// once, on the amount that follows. One that does not open under that key is not this
// wallet's message, and the wallet hears nothing of it. The end line waits for that amount:
// written now, it would clear the shop's keys at once (partners in other processes), and
// the amount could be neither opened nor answered.
void RefuseSpentSection(GatewayContext& c, const std::string& section) {
  RoleState& s = c.state;
  c.pane.Add(txt::RepeatedPayment());
  if (s.CustomerSessionKey.Get().empty() || s.CustomerPublicKey.Get().empty()) return;
  std::string hash;
  try {
    hash = OpenSealedSection(section, s.CustomerSessionKey, s.GatewayPublicKey, s.GatewayPrivateKey);
  } catch (const std::exception&) {
    return;
  }
  if (IsErrorText(hash)) return;
  SendTo(c, Partner::kCustomer, kMsgGatewayError, txt::RepeatedPayment());
}

void OnTransferRequest(GatewayContext& c, const std::string& packet) {
  RoleState& s = c.state;
  std::string first, merchant_hash;
  try {
    OpenTwoPartPacket(packet, s.GatewayPublicKey, s.GatewayPrivateKey, s.MerchantSessionKey,
                      first, merchant_hash);
  } catch (...) {
    // The first section is kept even when the second cannot be opened.
    KeepCustomerSection(c, first);
    throw;
  }
  bool fresh = KeepCustomerSection(c, first);
  s.MerchantHash = std::move(merchant_hash);
  if (role::EndsWithError(c, std::string(s.MerchantHash), BackMerchant(c))) return;
  if (!fresh) {
    RefuseSpentSection(c, first);
    return;
  }
  c.pane.Add(txt::TransferRequest());
  c.pane.Add(txt::MerchantHashHeading());
  c.pane.Add("   " + std::string(s.MerchantHash));
  s.CustomerHash = OpenSealedSection(s.CustomerHash, s.CustomerSessionKey, s.GatewayPublicKey,
                                     s.GatewayPrivateKey);
  if (role::EndsWithError(c, std::string(s.CustomerHash), BackMerchant(c))) return;
  c.pane.Add(txt::CustomerHashHeading());
  c.pane.Add("   " + std::string(s.CustomerHash));
}

// The purchase under way gives its place to a new one; while its credit or reversal is not
// confirmed, it is kept among those being settled.
void SetAside(GatewayContext& c) {
  if (c.purchase.UnderWay()) Step(c, {PurchaseEvent::kReplaced});
  if (c.purchase.Unsettled()) {
    c.settling.push_back(std::move(c.purchase));
  } else {
    c.purchase.Wipe();
  }
  c.purchase = GatewayPurchase{};
}

void OnAmount(GatewayContext& c, const std::string& packet) {
  RoleState& s = c.state;
  // The 3 that opened the purchase under way, again: UDP delivering it twice.
  if (c.purchase.UnderWay() && packet == c.purchase.opening_packet) {
    c.pane.Add(txt::Repeat());
    return;
  }
  // Any other 3 that opened a purchase before is a recording, or a shop that kept its
  // session key: told so, never moved money again.
  std::string digest = SingleUseDigest(packet);
  if (c.store.WasUsed(digest)) {
    RefuseReplay(c);
    return;
  }
  std::string text = OpenFrom(c, Partner::kMerchant, packet);
  if (role::EndsWithError(c, text, BackMerchant(c))) return;
  std::optional<std::int32_t> amount = role::PositiveAmount(text);
  if (!amount) {
    role::LogErrorEnd(c, txt::InvalidAmount());
    SendTo(c, Partner::kMerchant, kMsgGatewayError, txt::InvalidAmount());
    return;
  }
  if (!c.taking_purchases) {
    role::LogErrorEnd(c, txt::StopTaking());
    SendTo(c, Partner::kMerchant, kMsgGatewayError, txt::StopTaking());
    return;
  }
  // Refused before any bank hears of it, and before it replaces the purchase under way. A
  // 3 before any transfer request may go on: the request has until the Issuer's 98, where
  // it is checked again.
  const bool request_came = !c.request_section.empty() || !s.CustomerHash.Get().empty();
  if (const std::string* refusal = CustomerRefusal(c); refusal && request_came) {
    RefuseToMerchant(c, *refusal);
    return;
  }
  // Kept before anything of the purchase is sent.
  c.store.MarkUsed(TSingleUse::AmountPacket, digest);
  s.PaymentAmount = *amount;
  // A new purchase replaces one under way; a debit that one may have made is undone first.
  SetAside(c);
  c.purchase = NewPurchase(*amount, packet, UnixMs(), !c.Partner(BankRole::kIssuer).confirms,
                           !c.Partner(BankRole::kAcquirer).confirms);
  Record(c, c.purchase);
  c.pane.Add(txt::AmountToTransfer() + text + txt::Crowns());
  SendPlainPacket(s.IssuerAddress, c.ports.issuer, s.GatewayPublicKey, kMsgGatewayPublicKey,
                  c.sender);
}

void OnIssuerPublicKey(GatewayContext& c, const std::string& packet) {
  RoleState& s = c.state;
  if (!Gate(c, PurchaseEvent::kIssuerKey)) return;
  std::optional<std::string> key = role::ReadPublicKey(c, packet);
  if (!key || !role::PartnerKeyAccepted(c, BankRole::kIssuer, *key, s.IssuerKeyAtGateway)) return;
  std::string section;
  if (!TakeCustomerSection(c, section)) return;
  if (!(s.IssuerKeyAtGateway == *key)) s.IssuerKeyAtGateway = *key;
  c.pane.Add(txt::IssuerPublicKey());
  c.pane.Add(role::KeyLine(s.IssuerKeyAtGateway));
  s.IssuerSessionKey = MakeSessionKey(kSessionKeyLength);
  PurchaseEvent e(PurchaseEvent::kIssuerKey, std::move(*key), s.IssuerSessionKey);
  e.customer_hash = s.CustomerHash;
  e.merchant_hash = s.MerchantHash;
  e.customer_section = std::move(section);
  Step(c, std::move(e));
}

void OnAcquirerPublicKey(GatewayContext& c, const std::string& packet) {
  RoleState& s = c.state;
  if (!Gate(c, PurchaseEvent::kAcquirerKey)) return;
  std::optional<std::string> key = role::ReadPublicKey(c, packet);
  if (!key || !role::PartnerKeyAccepted(c, BankRole::kAcquirer, *key, s.AcquirerKeyAtGateway)) {
    return;
  }
  if (!(s.AcquirerKeyAtGateway == *key)) s.AcquirerKeyAtGateway = *key;
  c.pane.Add(txt::AcquirerPublicKey());
  c.pane.Add(role::KeyLine(s.AcquirerKeyAtGateway));
  s.AcquirerSessionKey = MakeSessionKey(kSessionKeyLength);
  PurchaseEvent e(PurchaseEvent::kAcquirerKey, std::move(*key), s.AcquirerSessionKey);
  e.merchant_hash = s.MerchantHash;
  Step(c, std::move(e));
}

void OnCustomerAccount(GatewayContext& c, const std::string& packet) {
  RoleState& s = c.state;
  if (!Gate(c, PurchaseEvent::kCustomerAccount)) return;
  std::string account = OpenFrom(c, Partner::kIssuer, packet);
  if (IsErrorText(account)) {
    role::LogErrorEnd(c, account);
    Step(c, {PurchaseEvent::kIssuerFailed});
    PassOn(c, account, {Partner::kIssuer, Partner::kAcquirer, Partner::kCustomer,
                        Partner::kMerchant});
    return;
  }
  c.pane.Add(txt::DebitedFrom() + account);
  Step(c, {PurchaseEvent::kCustomerAccount, account, s.IssuerSessionKey});
}

void OnMerchantAccount(GatewayContext& c, const std::string& packet) {
  if (!Gate(c, PurchaseEvent::kMerchantAccount)) return;
  std::string account = OpenFrom(c, Partner::kAcquirer, packet);
  if (IsErrorText(account)) {
    role::LogErrorEnd(c, account);
    Step(c, {PurchaseEvent::kAcquirerFailed});
    PassOn(c, account, {Partner::kAcquirer, Partner::kIssuer, Partner::kCustomer,
                        Partner::kMerchant});
    return;
  }
  c.pane.Add(txt::CreditedTo() + account);
  Step(c, {PurchaseEvent::kMerchantAccount, account});
}

// A bank's word about a purchase may come after the end of the purchase has cleared the
// bank's key from the role state (when the bank runs in another process), or after a newer
// purchase replaced it: what does not open under the current key is opened under the keys
// the purchases kept. Which tells the purchase whose key opened it (null: the current key,
// which is no purchase's of those).
std::string OpenUnderPurchaseKeys(GatewayContext& c, Partner bank, const std::string& packet,
                                  GatewayPurchase** which) {
  auto key_of = [bank](const GatewayPurchase& p) -> const Secret& {
    return bank == Partner::kIssuer ? p.issuer_session_key : p.acquirer_session_key;
  };
  std::vector<GatewayPurchase*> candidates{&c.purchase};
  for (GatewayPurchase& p : c.settling) candidates.push_back(&p);
  const std::string_view current = SessionKeyOf(c, bank);
  *which = nullptr;
  for (GatewayPurchase* p : candidates) {
    if (!current.empty() && key_of(*p) == current) {
      *which = p;
      break;
    }
  }
  std::exception_ptr failure;
  try {
    std::string text = OpenFrom(c, bank, packet);
    if (text != DigestMismatchText()) return text;
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  for (GatewayPurchase* p : candidates) {
    const Secret& key = key_of(*p);
    if (key.empty() || key == current) continue;
    try {
      std::string text =
          OpenSealedPacket(packet, key.view(), c.state.GatewayPublicKey, c.state.GatewayPrivateKey);
      if (text == DigestMismatchText()) continue;
      *which = p;
      return text;
    } catch (const std::exception&) {
      // Not under this purchase's key: the next one is tried; none at all raises the first.
    }
  }
  *which = nullptr;
  if (failure) std::rethrow_exception(failure);
  return DigestMismatchText();
}

// The Issuer's word that it committed the debit, with the amount debited.
void OnDebitApplied(GatewayContext& c, const std::string& packet) {
  GatewayPurchase* which = nullptr;
  std::string text = OpenUnderPurchaseKeys(c, Partner::kIssuer, packet, &which);
  if (IsErrorText(text)) {
    role::LogErrorEnd(c, text);
    return;
  }
  // The word is this purchase's only when it came under the key its debit went under: an
  // earlier purchase's 11 may still come while this one's Issuer key is not yet made, and a
  // late one after this purchase's end has cleared the key from the role state.
  if (which == nullptr || which != &c.purchase) {
    c.pane.Add(txt::NoPurchase());
    return;
  }
  Step(c, {PurchaseEvent::kDebitApplied, text, c.purchase.issuer_session_key});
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
  Apply(c, *which, {kind, text});
  if (which != &c.purchase) DropSettled(c);
}

void OnPartnerError(GatewayContext& c, int id, const std::string& packet) {
  Partner from = id == kMsgCustomerError   ? Partner::kCustomer
                 : id == kMsgMerchantError ? Partner::kMerchant
                 : id == kMsgIssuerError   ? Partner::kIssuer
                                           : Partner::kAcquirer;
  GatewayPurchase* which = nullptr;
  std::string text = id == kMsgAcquirerError
                         ? OpenUnderPurchaseKeys(c, Partner::kAcquirer, packet, &which)
                         : OpenFrom(c, from, packet);
  role::LogErrorEnd(c, text);
  GatewayPurchase* concerned = which != nullptr ? which : &c.purchase;
  if (id == kMsgAcquirerError && text == DigestMismatchText() &&
      concerned->stage == PurchaseStage::kCompleted) {
    // The Acquirer could not read a credit, or a datagram that opens under no key of its own
    // drew that answer: no word on the merchant's money. The credit goes on being sent.
    return;
  }
  if (id == kMsgIssuerError) Step(c, {PurchaseEvent::kIssuerFailed});
  if (id == kMsgAcquirerError && which != nullptr && which != &c.purchase) {
    // A purchase being settled whose credit was refused: its merchant was told it is done,
    // so it waits for the operator; nothing is taken back and nobody else is told.
    Apply(c, *which, {PurchaseEvent::kAcquirerFailed});
    DropSettled(c);
    return;
  }
  if (id == kMsgAcquirerError) {
    // The merchant's side failed: before the completion the debit is undone; after it the
    // purchase waits for the operator, and the parties, told it is done, hear nothing more.
    const bool told = c.purchase.stage == PurchaseStage::kCompleted;
    Step(c, {PurchaseEvent::kAcquirerFailed});
    if (told) return;
  }
  switch (id) {
    case kMsgMerchantError: PassOn(c, text, {Partner::kMerchant}); break;
    case kMsgIssuerError:
      PassOn(c, text, {Partner::kAcquirer, Partner::kMerchant, Partner::kCustomer});
      break;
    case kMsgAcquirerError:
      PassOn(c, text, {Partner::kIssuer, Partner::kMerchant, Partner::kCustomer});
      break;
    default: break;
  }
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

}  // namespace

std::optional<std::chrono::steady_clock::time_point> NextGatewayDeadline(
    const GatewayPurchase& purchase, const std::vector<GatewayPurchase>& settling,
    int debit_timeout_ms) {
  std::optional<std::chrono::steady_clock::time_point> next = DebitDeadline(purchase, debit_timeout_ms);
  auto consider = [&](const GatewayPurchase& p) {
    if (!(p.Unsettled() || p.run.unrecorded)) return;
    if (!next || p.run.next_try < *next) next = p.run.next_try;
  };
  consider(purchase);
  for (const GatewayPurchase& p : settling) consider(p);
  return next;
}

void GatewayTimer(GatewayContext& c) {
  const auto now = role::Now(c);
  if (auto deadline = DebitDeadline(c.purchase, c.debit_timeout_ms); deadline && now >= *deadline) {
    const std::string& text =
        c.purchase.debit == DebitOutcome::kApplied || c.purchase.debit == DebitOutcome::kAssumed
            ? txt::MerchantTimedOut()
            : txt::DebitTimedOut();
    StartLogEntry(c.pane);
    role::LogErrorEnd(c, text);
    Step(c, {PurchaseEvent::kDeadline});
    PassOn(c, text, {Partner::kAcquirer, Partner::kMerchant, Partner::kCustomer});
  }
  // A row the journal refused is written again first; only then does anything of it go.
  auto due = [&](GatewayPurchase& p) {
    if (p.run.next_try > now) return;
    if (p.run.unrecorded) {
      RecordAndCarryOut(c, p, p.stage, {});
    } else if (p.Unsettled()) {
      TryAgain(c, p);
    }
  };
  due(c.purchase);
  for (GatewayPurchase& p : c.settling) due(p);
  DropSettled(c);
}

void SettleJournal(GatewayContext& c, int keep_days) {
  c.keep_days = keep_days;
  c.store.DropSettledBefore(UnixMs() - static_cast<std::int64_t>(keep_days) * 24 * 3600 * 1000);
  for (TJournalPurchase& j : c.store.Purchases(true)) {
    GatewayPurchase p = FromJournal(j);
    j.Wipe();
    StartLogEntry(c.pane);
    Apply(c, p, {PurchaseEvent::kRestart});
    // Kept while its credit or reversal is out, or while its row waits for room on the disk.
    if (p.Unsettled() || p.run.unrecorded) {
      c.settling.push_back(std::move(p));
    } else {
      p.Wipe();
    }
  }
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
  switch (id) {
    case kMsgCustomerPublicKey: OnCustomerPublicKey(c, packet, from); break;
    case kMsgCustomerSessionKey:
      s.CustomerSessionKey = OpenWrappedPacket(packet, s.GatewayPublicKey, s.GatewayPrivateKey);
      c.pane.Add(txt::CustomerSessionKey());
      break;
    case kMsgMerchantPublicKey: OnMerchantPublicKey(c, packet, from); break;
    case kMsgMerchantSessionKey:
      s.MerchantSessionKey = OpenWrappedPacket(packet, s.GatewayPublicKey, s.GatewayPrivateKey);
      c.pane.Add(txt::MerchantSessionKey());
      break;
    case kMsgTransferRequest: OnTransferRequest(c, packet); break;
    case kMsgAmount: OnAmount(c, packet); break;
    case kMsgIssuerPublicKey: OnIssuerPublicKey(c, packet); break;
    case kMsgCustomerAccount: OnCustomerAccount(c, packet); break;
    case kMsgAcquirerPublicKey: OnAcquirerPublicKey(c, packet); break;
    case kMsgMerchantAccount: OnMerchantAccount(c, packet); break;
    case kMsgDebitApplied: OnDebitApplied(c, packet); break;
    case kMsgCreditApplied:
    case kMsgReversalApplied: OnConfirmation(c, id, packet); break;
    case kMsgCustomerError:
    case kMsgMerchantError:
    case kMsgIssuerError:
    case kMsgAcquirerError: OnPartnerError(c, id, packet); break;
    default: break;
  }
}

}  // namespace ostrel
