#include "roles/gateway.h"

#include "roles/messages.h"
#include "transport/transport.h"

namespace ostrel {
namespace {

constexpr int kSessionKeyLength = 24;

enum class Partner { kIssuer, kAcquirer, kMerchant, kCustomer };

// Seals Text for the partner with its address, port, public key and session key as the role
// state holds them at this moment.
void SendTo(GatewayContext& c, Partner p, int id, const std::string& text) {
  RoleState& s = c.state;
  switch (p) {
    case Partner::kIssuer:
      SendSealedPacket(s.IssuerAddress, c.ports.issuer, text, id, s.IssuerPublicKey,
                       s.IssuerSessionKey, c.sender);
      break;
    case Partner::kAcquirer:
      SendSealedPacket(s.AcquirerAddress, c.ports.acquirer, text, id, s.AcquirerPublicKey,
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

std::string OpenFrom(GatewayContext& c, Partner p, const std::string& packet) {
  RoleState& s = c.state;
  const std::string* session = nullptr;
  switch (p) {
    case Partner::kIssuer: session = &s.IssuerSessionKey.Get(); break;
    case Partner::kAcquirer: session = &s.AcquirerSessionKey.Get(); break;
    case Partner::kMerchant: session = &s.MerchantSessionKey.Get(); break;
    case Partner::kCustomer: session = &s.CustomerSessionKey.Get(); break;
  }
  return OpenSealedPacket(packet, *session, s.GatewayPublicKey, s.GatewayPrivateKey);
}

// A bank's message that needs a purchase under way: false, with the reason logged, when
// there is none (a refused purchase's late messages are answered with nothing).
bool NeedPurchase(GatewayContext& c) {
  if (c.purchase.UnderWay()) return true;
  bool refused = c.purchase.opened && c.purchase.debit == DebitOutcome::kRefused;
  c.pane.Add(refused ? txt::OfRefusedPurchase() : txt::NoPurchase());
  return false;
}

// As NeedPurchase, for a step that comes once a purchase: Done says whether it has come.
bool NeedStep(GatewayContext& c, bool done) {
  GatewayPurchase& p = c.purchase;
  bool refused = p.opened && p.debit == DebitOutcome::kRefused;
  if (done && !refused) {
    c.pane.Add(txt::Repeat());
    return false;
  }
  return NeedPurchase(c);
}

// Ends the purchase under way without completing it.
void EndPurchase(GatewayContext& c) {
  if (c.purchase.UnderWay()) c.purchase.ended = true;
}

// Sends the Issuer the amount back as a positive 8 under the key the debit went under. The
// Issuer undoes only a debit it applied under that key and has not undone yet, so this may
// be sent whenever the gateway is unsure.
void Reverse(GatewayContext& c) {
  GatewayPurchase& p = c.purchase;
  if (!p.debit_sent || p.debit == DebitOutcome::kRefused) return;
  RoleState& s = c.state;
  std::string amount = std::to_string(p.amount);
  c.pane.Add(txt::Reversing() + amount + txt::Crowns());
  p.reversal_sent = true;
  SendSealedPacket(s.IssuerAddress, c.ports.issuer, amount, kMsgTransfer, s.IssuerPublicKey,
                   p.debit_session_key, c.sender);
}

// An error text of the merchant's messages goes back to the merchant as 25.
auto BackMerchant(GatewayContext& c) {
  return [&c](const std::string& error) { SendTo(c, Partner::kMerchant, kMsgGatewayError, error); };
}

// A customer's section or an amount packet that took part in a purchase before.
void RefuseReplay(GatewayContext& c) {
  role::LogErrorEnd(c, txt::RepeatedPayment());
  SendTo(c, Partner::kMerchant, kMsgGatewayError, txt::RepeatedPayment());
}

// The purchase names its customer to the Issuer: it takes the customer's section of the last
// transfer request, which no other purchase may take after it. False, with the purchase
// ended and the merchant told, when the customer's HASH code in the role state comes from a
// section that an earlier purchase took.
bool TakeCustomerSection(GatewayContext& c) {
  GatewayPurchase& p = c.purchase;
  if (!p.customer_section.empty()) return true;  // taken at an earlier try of this step
  if (c.request_section.empty()) {
    // No transfer request since: an empty HASH code names nobody, the Issuer refuses it.
    if (c.state.CustomerHash.Get().empty()) return true;
    EndPurchase(c);
    RefuseReplay(c);
    return false;
  }
  c.store.MarkUsed(TSingleUse::CustomerSection, c.request_section);
  p.customer_section = std::move(c.request_section);
  c.request_section.clear();
  return true;
}

void OnCustomerPublicKey(GatewayContext& c, const std::string& packet, const std::string& from) {
  RoleState& s = c.state;
  s.CustomerAddress = from;
  // Nothing is sealed for the previous customer once another has spoken.
  s.CustomerPublicKey = std::string();
  std::optional<std::string> key = role::ReadPublicKey(c, packet);
  if (!key) return;
  s.CustomerPublicKey = std::move(*key);
  c.pane.Add(txt::CustomerPublicKey());
  c.pane.Add(role::KeyLine(s.CustomerPublicKey));
  SendPlainPacket(s.CustomerAddress, c.ports.wallet, s.GatewayPublicKey, kMsgGatewayPublicKey,
                  c.sender);
}

void OnMerchantPublicKey(GatewayContext& c, const std::string& packet, const std::string& from) {
  RoleState& s = c.state;
  // Nothing is sealed for the previous merchant once another has spoken.
  s.MerchantPublicKey = std::string();
  std::optional<std::string> key = role::ReadPublicKey(c, packet);
  if (!key) return;
  s.MerchantPublicKey = std::move(*key);
  c.pane.Add(txt::MerchantPublicKey());
  c.pane.Add(role::KeyLine(s.MerchantPublicKey));
  s.MerchantAddress = from;
  SendPlainPacket(s.MerchantAddress, c.ports.shop, s.GatewayPublicKey, kMsgGatewayPublicKey,
                  c.sender);
}

// Keeps the customer's section of a transfer request in the role state, and its digest
// while no purchase has taken it. A section that a purchase took before is a recording:
// nothing of it is kept, and false.
bool KeepCustomerSection(GatewayContext& c, const std::string& section) {
  c.request_section.clear();
  std::string digest = section.empty() ? std::string() : SingleUseDigest(section);
  if (!digest.empty() && c.store.WasUsed(digest)) {
    c.state.CustomerHash = std::string();
    return false;
  }
  c.state.CustomerHash = section;
  c.request_section = std::move(digest);
  return true;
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
  s.MerchantHash = merchant_hash;
  if (role::EndsWithError(c, std::string(s.MerchantHash), BackMerchant(c))) return;
  if (!fresh) {
    RefuseReplay(c);
    return;
  }
  c.pane.Add(txt::TransferRequest());
  c.pane.Add(txt::MerchantHashHeading());
  c.pane.Add("   " + s.MerchantHash.Get());
  s.CustomerHash = OpenSealedSection(s.CustomerHash, s.CustomerSessionKey, s.GatewayPublicKey,
                                     s.GatewayPrivateKey);
  if (role::EndsWithError(c, std::string(s.CustomerHash), BackMerchant(c))) return;
  c.pane.Add(txt::CustomerHashHeading());
  c.pane.Add("   " + s.CustomerHash.Get());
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
  // Kept before anything of the purchase is sent.
  c.store.MarkUsed(TSingleUse::AmountPacket, digest);
  s.PaymentAmount = *amount;
  // A new purchase replaces one under way; a debit that one may have made is undone first.
  if (c.purchase.UnderWay()) Reverse(c);
  WipeText(c.purchase.debit_session_key);
  WipeText(c.purchase.acquirer_session_key);
  c.purchase = GatewayPurchase{};
  c.purchase.opened = true;
  c.purchase.opening_packet = packet;
  c.purchase.amount = s.PaymentAmount;
  c.pane.Add(txt::AmountToTransfer() + text + txt::Crowns());
  SendPlainPacket(s.IssuerAddress, c.ports.issuer, s.GatewayPublicKey, kMsgGatewayPublicKey,
                  c.sender);
}

void OnIssuerPublicKey(GatewayContext& c, const std::string& packet) {
  RoleState& s = c.state;
  if (!NeedStep(c, c.purchase.issuer_key_made)) return;
  std::optional<std::string> key = role::ReadPublicKey(c, packet);
  if (!key) return;
  if (!TakeCustomerSection(c)) return;
  s.IssuerPublicKey = std::move(*key);
  c.pane.Add(txt::IssuerPublicKey());
  c.pane.Add(role::KeyLine(s.IssuerPublicKey));
  s.IssuerSessionKey = MakeSessionKey(kSessionKeyLength);
  SendWrappedPacket(s.IssuerSessionKey, s.IssuerPublicKey, s.IssuerAddress, c.ports.issuer,
                    kMsgBankSessionKey, c.sender);
  role::Pause(c, c.after_session_key_ms);
  SendTo(c, Partner::kIssuer, kMsgCustomerLookup, s.CustomerHash);
  // Only now is the step taken: a key that could not be read or used leaves it open.
  c.purchase.issuer_key_made = true;
}

void OnAcquirerPublicKey(GatewayContext& c, const std::string& packet) {
  RoleState& s = c.state;
  if (!NeedStep(c, c.purchase.acquirer_key_made)) return;
  std::optional<std::string> key = role::ReadPublicKey(c, packet);
  if (!key) return;
  s.AcquirerPublicKey = std::move(*key);
  c.pane.Add(txt::AcquirerPublicKey());
  c.pane.Add(role::KeyLine(s.AcquirerPublicKey));
  s.AcquirerSessionKey = MakeSessionKey(kSessionKeyLength);
  WipeText(c.purchase.acquirer_session_key);
  c.purchase.acquirer_session_key = s.AcquirerSessionKey;
  SendWrappedPacket(s.AcquirerSessionKey, s.AcquirerPublicKey, s.AcquirerAddress,
                    c.ports.acquirer, kMsgBankSessionKey, c.sender);
  role::Pause(c, c.after_session_key_ms);
  SendTo(c, Partner::kAcquirer, kMsgMerchantLookup, s.MerchantHash);
  // Only now is the step taken: a key that could not be read or used leaves it open.
  c.purchase.acquirer_key_made = true;
}

void OnCustomerAccount(GatewayContext& c, const std::string& packet) {
  RoleState& s = c.state;
  if (!NeedStep(c, c.purchase.debit_sent)) return;
  std::string account = OpenFrom(c, Partner::kIssuer, packet);
  if (IsErrorText(account)) {
    role::LogErrorEnd(c, account);
    EndPurchase(c);
    PassOn(c, account, {Partner::kIssuer, Partner::kAcquirer, Partner::kCustomer,
                        Partner::kMerchant});
    return;
  }
  c.pane.Add(txt::DebitedFrom() + account);
  GatewayPurchase& p = c.purchase;
  p.debit_sent = true;
  p.debit_sent_at = role::Now(c);
  p.debit_session_key = s.IssuerSessionKey;
  SendTo(c, Partner::kIssuer, kMsgTransfer, "-" + std::to_string(p.amount));
  SendPlainPacket(s.AcquirerAddress, c.ports.acquirer, s.GatewayPublicKey,
                  kMsgGatewayPublicKey, c.sender);
}

// The completion: credit, the merchant's account for the Issuer's record, the notices, the
// success and the 20s, in the order the protocol gives them.
void Complete(GatewayContext& c) {
  GatewayPurchase& p = c.purchase;
  p.complete = true;
  p.ended = true;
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

// Completes when both halves are in; otherwise says which one is awaited.
void TryComplete(GatewayContext& c) {
  GatewayPurchase& p = c.purchase;
  if (p.debit == DebitOutcome::kApplied && p.merchant_account_in) {
    Complete(c);
  } else if (p.merchant_account_in) {
    c.pane.Add(txt::AwaitingDebit());
  } else {
    c.pane.Add(txt::AwaitingMerchant());
  }
}

void OnMerchantAccount(GatewayContext& c, const std::string& packet) {
  if (!NeedStep(c, c.purchase.merchant_account_in)) return;
  std::string account = OpenFrom(c, Partner::kAcquirer, packet);
  if (IsErrorText(account)) {
    role::LogErrorEnd(c, account);
    EndPurchase(c);
    Reverse(c);
    PassOn(c, account, {Partner::kAcquirer, Partner::kIssuer, Partner::kCustomer,
                        Partner::kMerchant});
    return;
  }
  c.pane.Add(txt::CreditedTo() + account);
  c.purchase.merchant_account_in = true;
  c.purchase.merchant_account = account;
  TryComplete(c);
}

// A bank's word about this purchase may come after the end of the purchase has cleared the
// bank's key from the role state (when the bank runs in another process): what does not open
// under the current key is opened under the key the purchase kept. UnderKept tells which key
// opened it.
std::string OpenUnderPurchaseKey(GatewayContext& c, Partner bank, const std::string& kept,
                                 const std::string& packet, bool* under_kept = nullptr) {
  const std::string& current = bank == Partner::kIssuer ? c.state.IssuerSessionKey.Get()
                                                        : c.state.AcquirerSessionKey.Get();
  bool other = c.purchase.opened && !kept.empty() && kept != current;
  if (under_kept) *under_kept = !kept.empty() && kept == current;
  try {
    std::string text = OpenFrom(c, bank, packet);
    if (!other || text != DigestMismatchText()) return text;
  } catch (const std::exception&) {
    if (!other) throw;
  }
  if (under_kept) *under_kept = true;
  return OpenSealedPacket(packet, kept, c.state.GatewayPublicKey, c.state.GatewayPrivateKey);
}

// The Issuer's word that it committed the debit, with the amount debited.
void OnDebitApplied(GatewayContext& c, const std::string& packet) {
  GatewayPurchase& p = c.purchase;
  bool under_debit_key = false;
  std::string text =
      OpenUnderPurchaseKey(c, Partner::kIssuer, p.debit_session_key, packet, &under_debit_key);
  if (IsErrorText(text)) {
    role::LogErrorEnd(c, text);
    return;
  }
  // The word is this purchase's only when it came under the key its debit went under: an
  // earlier purchase's 11 may still come while this one's Issuer key is not yet made, and a
  // late one after this purchase's end has cleared the key from the role state.
  bool ours = p.opened && p.debit_sent && under_debit_key && text == std::to_string(p.amount);
  if (!ours) {
    c.pane.Add(txt::NoPurchase());
    return;
  }
  if (p.debit == DebitOutcome::kApplied) {
    c.pane.Add(txt::Repeat());
    return;
  }
  c.pane.Add(txt::DebitConfirmed() + text + txt::Crowns());
  p.debit = DebitOutcome::kApplied;
  if (p.ended) {
    // The purchase ended without completing (a refusal, a failure, the wait) and the debit
    // stands after all: undo it.
    Reverse(c);
    return;
  }
  TryComplete(c);
}

void OnPartnerError(GatewayContext& c, int id, const std::string& packet) {
  Partner from = id == kMsgCustomerError   ? Partner::kCustomer
                 : id == kMsgMerchantError ? Partner::kMerchant
                 : id == kMsgIssuerError   ? Partner::kIssuer
                                           : Partner::kAcquirer;
  std::string text =
      id == kMsgAcquirerError
          ? OpenUnderPurchaseKey(c, Partner::kAcquirer, c.purchase.acquirer_session_key, packet)
          : OpenFrom(c, from, packet);
  role::LogErrorEnd(c, text);
  if (id == kMsgIssuerError && c.purchase.UnderWay()) {
    if (c.purchase.debit == DebitOutcome::kApplied) {
      // The debit stands although the Issuer reports a failure: nothing is credited, so it
      // is undone.
      EndPurchase(c);
      Reverse(c);
    } else {
      c.purchase.debit = DebitOutcome::kRefused;
    }
  }
  if (id == kMsgIssuerError) EndPurchase(c);
  if (id == kMsgAcquirerError && c.purchase.opened && (c.purchase.UnderWay() || c.purchase.complete)) {
    // The merchant's side failed after the debit (a refused credit may come after the
    // completion): the debit is undone.
    EndPurchase(c);
    if (!c.purchase.reversal_sent) Reverse(c);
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

}  // namespace

std::optional<std::chrono::steady_clock::time_point> NextGatewayDeadline(
    const GatewayPurchase& p, int debit_timeout_ms) {
  // Until the purchase completes: a debit whose merchant's account never comes is undone too.
  if (!p.UnderWay() || !p.debit_sent || p.debit == DebitOutcome::kRefused) return std::nullopt;
  return p.debit_sent_at + std::chrono::milliseconds(debit_timeout_ms);
}

void GatewayTimer(GatewayContext& c) {
  auto deadline = NextGatewayDeadline(c.purchase, c.debit_timeout_ms);
  if (!deadline || role::Now(c) < *deadline) return;
  const std::string& text =
      c.purchase.debit == DebitOutcome::kApplied ? txt::MerchantTimedOut() : txt::DebitTimedOut();
  StartLogEntry(c.pane);
  role::LogErrorEnd(c, text);
  EndPurchase(c);
  Reverse(c);
  PassOn(c, text, {Partner::kAcquirer, Partner::kMerchant, Partner::kCustomer});
}

void ProcessGatewayMessage(GatewayContext& c, const std::string& packet, const std::string& from) {
  RoleState& s = c.state;
  int id = role::BeginMessage(c, packet);
  if (!role::AdmitFrom(c, id,
                       {kMsgIssuerPublicKey, kMsgCustomerAccount, kMsgDebitApplied, kMsgIssuerError},
                       BankRole::kIssuer, from, packet) ||
      !role::AdmitFrom(c, id, {kMsgAcquirerPublicKey, kMsgMerchantAccount, kMsgAcquirerError},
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
    case kMsgCustomerError:
    case kMsgMerchantError:
    case kMsgIssuerError:
    case kMsgAcquirerError: OnPartnerError(c, id, packet); break;
    default: break;
  }
}

}  // namespace ostrel
