#include "roles/issuer.h"

#include <optional>

#include "roles/bank_refusal.h"
#include "roles/messages.h"
#include "transport/transport.h"

namespace ostrel {
namespace {

// Sealed for the wallet of Conversation, at its address.
void SendToCustomer(IssuerContext& c, const PeerConversation& wallet, int id, const std::string& text) {
  SendSealedPacket(wallet.address, c.ports.wallet, text, id, wallet.public_key, wallet.session_key,
                   c.sender);
}

// Sealed for the gateway under Session key: a purchase's conversation, or one being settled.
void SendToGatewayUnder(IssuerContext& c, int id, const std::string& text,
                        std::string_view session_key) {
  role::SendToGateway(c, id, text, session_key, c.state.GatewayKeyAtIssuer);
}

role::BankKeys KeysOf(IssuerContext& c) {
  RoleState& s = c.state;
  return {'I', s.IssuerPublicKey, s.IssuerPrivateKey, s.GatewayKeyAtIssuer, s.IssuerKeyring};
}

const Secret& AnswerKey(IssuerContext& c, const BankConversation* which) {
  return role::AnswerKey(KeysOf(c), which);
}

std::string OpenFromGateway(IssuerContext& c, const std::string& packet, BankConversation** which) {
  return role::OpenFromGateway(c, packet, KeysOf(c), which);
}

std::string Open(IssuerContext& c, const std::string& packet, std::string_view session_key) {
  return OpenSealedPacket(packet, session_key, c.state.IssuerPublicKey, c.state.IssuerPrivateKey);
}

// An error text back to the customer, under Id.
auto BackCustomer(IssuerContext& c, const PeerConversation& wallet, int id) {
  return [&c, &wallet, id](const std::string& error) { SendToCustomer(c, wallet, id, error); };
}

// An error text back to the gateway, under Id, in the conversation Which.
auto BackGateway(IssuerContext& c, const BankConversation* which, int id) {
  return [&c, which, id](const std::string& error) {
    SendToGatewayUnder(c, id, error, AnswerKey(c, which).view());
  };
}

// The wallet's key, before its balance enquiry (1), payment listing (13) or the gateway's
// address (75): kept in the wallet's own conversation, whose address its answers go to.
PeerConversation* OnCustomerPublicKey(IssuerContext& c, const std::string& packet, const std::string& from) {
  return role::OnPeerPublicKey(c, packet, from, c.wallets,
                               {txt::CustomerPublicKey(), c.state.IssuerPublicKey, kMsgIssuerPublicKey,
                                c.ports.wallet});
}

void OnBalanceEnquiry(IssuerContext& c, const PeerConversation& wallet, const std::string& packet) {
  std::string hash = Open(c, packet, wallet.session_key);
  if (role::EndsWithError(c, hash, BackCustomer(c, wallet, kMsgIssuerError))) return;
  c.pane.Add(txt::BalanceRequest());
  c.pane.Add(txt::CustomerHashHeading());
  c.pane.Add("   " + hash);
  std::optional<TCustomer> customer = c.accounts.FindCustomerByHash(hash);
  if (customer) {
    std::string answer = customer->KontoText;  // the field as text: empty when never set
    c.pane.Add(txt::CustomerName() + customer->Jmeno + " " + customer->Prijmeni);
    c.pane.Add(txt::AccountLineEnquiry() + customer->C_Konta);
    SendToCustomer(c, wallet, kMsgBalance, answer);
  } else {
    c.pane.Add(txt::NoSuchCustomerLine());
    SendToCustomer(c, wallet, kMsgIssuerError, txt::NoSuchCustomerForCustomer());
    role::LogEnd(c);
  }
}

void OnPaymentListing(IssuerContext& c, const PeerConversation& wallet, const std::string& packet) {
  std::string hash = Open(c, packet, wallet.session_key);
  if (role::EndsWithError(c, hash, BackCustomer(c, wallet, kMsgAcquirerError))) return;
  c.pane.Add(txt::ListingRequest());
  std::vector<TPayment> payments = c.accounts.PaymentsByHash(hash);
  // One datagram holds what it holds: the newest lines that fit, in the table's order.
  std::string listing;
  std::size_t kept = 0;
  for (auto it = payments.rbegin(); it != payments.rend(); ++it) {
    std::string line = PaymentListingLine(*it);
    if (SealedPacketLength(listing.size() + line.size()) > kMaxDatagramSize) break;
    listing.insert(0, line);
    ++kept;
  }
  if (kept < payments.size()) {
    c.pane.Add(txt::ListingCut() + std::to_string(payments.size() - kept));
  }
  SendToCustomer(c, wallet, kMsgPaymentListing, listing);
  role::LogEnd(c);
}

void OnGatewayUrlRequest(IssuerContext& c, const PeerConversation& wallet, const std::string& packet) {
  std::string text = Open(c, packet, wallet.session_key);
  if (role::EndsWithError(c, text, BackCustomer(c, wallet, kMsgAcquirerError))) return;
  c.pane.Add(txt::GatewayUrlRequest());
  SendToCustomer(c, wallet, kMsgGatewayUrl, c.gateway_url);
}

void OnCustomerLookup(IssuerContext& c, const std::string& packet, const std::string& from) {
  RoleState& s = c.state;
  BankConversation* which = nullptr;
  std::string hash = OpenFromGateway(c, packet, &which);
  if (role::EndsWithError(c, hash, [&](const std::string& error) {
        SendSealedPacket(from, c.ports.gateway, error, kMsgIssuerError, s.GatewayKeyAtIssuer,
                         AnswerKey(c, which).view(), c.sender);
      })) {
    return;
  }
  c.pane.Add(txt::CustomerHashHeading());
  c.pane.Add("   " + hash);
  // The payment record names the customer this lookup found for the purchase.
  which->hash.assign(hash);
  std::optional<TCustomer> customer = c.accounts.FindCustomerByHash(hash);
  if (customer) {
    which->account = customer->C_Konta;
    c.pane.Add(txt::CustomerName() + customer->Jmeno + " " + customer->Prijmeni);
    c.pane.Add(txt::AccountLinePurchase() + which->account);
    SendToGatewayUnder(c, kMsgCustomerAccount, which->account, which->key.view());
  } else {
    c.pane.Add(txt::NoSuchCustomerLine());
    SendToGatewayUnder(c, kMsgIssuerError, txt::NoSuchCustomer(), which->key.view());
    role::LogEnd(c);
  }
}

// A positive 8 from the gateway undoes the debit of the purchase under the same session key,
// when there is one not undone yet: a credit with a payment record of the negative amount.
void OnReversal(IssuerContext& c, std::int32_t amount, const std::string& packet,
                std::string_view session_key) {
  std::optional<TAppliedDebit> applied = c.accounts.IssuerMemory().FindDebit(session_key);
  if (!applied || applied->Reversed || applied->Debit != amount) {
    c.pane.Add(txt::NothingToReverse());
    // The gateway stops sending it: nothing stands under this key to return.
    SendToGatewayUnder(c, kMsgReversalApplied, "0", session_key);
    return;
  }
  TDebitResult result =
      c.accounts.Reverse(*applied, TTransferMemo{session_key, packet}, LocalDateTime::Now());
  if (result.Status == TDebitStatus::AlreadyReversed) {
    c.pane.Add(txt::NothingToReverse());
    SendToGatewayUnder(c, kMsgReversalApplied, std::to_string(amount), session_key);
    return;
  }
  if (result.Status != TDebitStatus::Applied) {
    // The gateway may send the reversal again; nothing was changed.
    c.pane.Add(role::RefusalLine(result.Reason));
    return;
  }
  c.pane.Add(txt::Reversed() + std::to_string(amount) + txt::Crowns());
  SendToGatewayUnder(c, kMsgReversalApplied, std::to_string(amount), session_key);
}

// A transfer applied before has come again: a reversal is confirmed again, since the
// gateway sends it until it hears so.
void OnRepeatedTransfer(IssuerContext& c, std::string_view session_key) {
  c.pane.Add(txt::Repeat());
  std::optional<TAppliedDebit> applied = c.accounts.IssuerMemory().FindDebit(session_key);
  if (applied && applied->Reversed) {
    SendToGatewayUnder(c, kMsgReversalApplied, std::to_string(applied->Debit), session_key);
  }
}

// A debit that cannot be applied is answered, so the gateway holds the purchase back.
void RefuseDebit(IssuerContext& c, const BankConversation* which, const std::string& reason_line,
                 const std::string& error) {
  c.pane.Add(reason_line);
  SendToGatewayUnder(c, kMsgIssuerError, error, AnswerKey(c, which).view());
  role::LogEnd(c);
}

// An 8 that opens under no live conversation may be the reversal of an earlier debit whose
// conversation ended since (the Issuer's end line ends it, and a restart loses them all):
// tried under the key of each debit not undone yet, newest first. True when it was one,
// handled here.
[[nodiscard]] bool OnEarlierReversal(IssuerContext& c, const std::string& packet) {
  TBankMemoryStore& memory = c.accounts.IssuerMemory();
  // A key the gateway gave for a settlement: a reversal of a debit never applied under it is
  // answered so (nothing to return), so the gateway stops sending it.
  for (const Secret& key : c.state.IssuerKeyring.Settlement()) {
    if (memory.FindDebit(key.view())) continue;  // tried below with its debit
    std::string text;
    try {
      text = Open(c, packet, key.view());
    } catch (const std::exception&) {
      continue;
    }
    std::optional<std::int32_t> amount = role::PositiveAmount(text);
    if (text == DigestMismatchText() || !amount) continue;
    c.pane.Add(txt::TransferHeading());
    c.pane.Add(txt::TransferAccount());
    c.pane.Add(txt::TransferAmount() + text + txt::Crowns());
    OnReversal(c, *amount, packet, key.view());
    return true;
  }
  for (const TAppliedDebit& debit : memory.DebitsNotReversed(AnswerKey(c, nullptr).view())) {
    std::string text;
    try {
      text = Open(c, packet, debit.SessionKey.view());
    } catch (const std::exception&) {
      continue;
    }
    if (text != std::to_string(debit.Debit)) continue;
    c.pane.Add(txt::TransferHeading());
    c.pane.Add(txt::TransferAccount() + debit.Account);
    c.pane.Add(txt::TransferAmount() + text + txt::Crowns());
    OnReversal(c, static_cast<std::int32_t>(debit.Debit), packet, debit.SessionKey.view());
    return true;
  }
  return false;
}

void OnDebit(IssuerContext& c, const std::string& packet) {
  RoleState& s = c.state;
  // A transfer applied before, under whichever key: a repeat, never applied twice.
  TBankMemoryStore& memory = c.accounts.IssuerMemory();
  if (std::optional<TAppliedDebit> known = memory.DebitOfPacket(packet)) {
    OnRepeatedTransfer(c, known->SessionKey.view());
    return;
  }
  if (memory.AppliedUnderAnyKey(packet)) {
    c.pane.Add(txt::Repeat());
    return;
  }
  BankConversation* which = nullptr;
  std::string amount_text;
  try {
    amount_text = OpenFromGateway(c, packet, &which);
  } catch (const std::exception&) {
    if (OnEarlierReversal(c, packet)) return;
    throw;
  }
  if (IsErrorText(amount_text) && OnEarlierReversal(c, packet)) return;
  if (role::EndsWithError(c, amount_text, BackGateway(c, which, kMsgIssuerError))) return;
  c.pane.Add(txt::TransferHeading());
  c.pane.Add(txt::TransferAccount() + which->account);
  c.pane.Add(txt::TransferAmount() + amount_text + txt::Crowns());
  // A debit is "-" and the amount; a reversal the amount alone.
  bool is_debit = amount_text.compare(0, 1, "-") == 0;
  std::optional<std::int32_t> amount = role::PositiveAmount(is_debit ? amount_text.substr(1) : amount_text);
  if (!amount) {
    RefuseDebit(c, which, txt::InvalidAmountLine() + amount_text, txt::InvalidAmount());
    return;
  }
  if (!is_debit) {
    OnReversal(c, *amount, packet, which->key.view());
    return;
  }
  std::int64_t debit = *amount;
  LocalDateTime now = LocalDateTime::Now();
  // The record names the customer this conversation's lookup found for the purchase.
  TTransferMemo memo{which->key.view(), packet};
  TDebitResult result = c.accounts.Debit(which->account, debit, which->hash.view(), now, &memo);
  // The debit may stand or not: nothing is answered (a refusal could leave a debit standing
  // unknown to the gateway), and the gateway's reversal after its wait finds it in the memory
  // or finds nothing to return.
  if (result.Reason.Kind == TRefusalKind::Unreachable) throw Exception(role::RefusalLine(result.Reason));
  switch (result.Status) {
    case TDebitStatus::Applied:
      s.PaymentTime = now;
      s.PaymentDate = now;
      // Committed: the gateway completes the purchase only on this word.
      SendToGatewayUnder(c, kMsgDebitApplied, std::to_string(debit), which->key.view());
      return;
    case TDebitStatus::LowBalance:
      c.pane.Add(txt::LowBalanceLine());
      SendToGatewayUnder(c, kMsgIssuerError, txt::LowBalance(), which->key.view());
      role::LogEnd(c);
      return;
    case TDebitStatus::NoCustomer:
      RefuseDebit(c, which, txt::NoSuchCustomerLine(), txt::NoSuchCustomer());
      return;
    default:
      RefuseDebit(c, which, role::RefusalLine(result.Reason), txt::CannotPay());
      return;
  }
}

// The 6 of a purchase being settled, under the key of its debit that the gateway gave again
// (85, 86): the key it opened under, or none.
std::optional<Secret> OpenUnderSettlementKey(IssuerContext& c, const std::string& packet,
                                             std::string& text) {
  for (const Secret& key : c.state.IssuerKeyring.Settlement()) {
    try {
      text = Open(c, packet, key.view());
    } catch (const std::exception&) {
      continue;
    }
    if (text != DigestMismatchText()) return key;
  }
  return std::nullopt;
}

void OnMerchantAccount(IssuerContext& c, const std::string& packet) {
  BankConversation* which = nullptr;
  Secret key;
  std::string account;
  std::exception_ptr failure;
  try {
    account = OpenFromGateway(c, packet, &which);
    if (which) key = which->key;
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  if (!which) {
    std::string settled_text;
    if (std::optional<Secret> settled = OpenUnderSettlementKey(c, packet, settled_text)) {
      key = std::move(*settled);
      account = std::move(settled_text);
      failure = nullptr;
    }
  }
  if (failure) std::rethrow_exception(failure);
  if (role::EndsWithError(c, account, BackGateway(c, which, kMsgIssuerError))) return;
  c.pane.Add(txt::MerchantAccountForRecord() + account);
  // Exactly the record this purchase's debit created (two payments within one second share
  // their HASH, Datum and Cas).
  std::optional<TAppliedDebit> applied = c.accounts.IssuerMemory().FindDebit(key.view());
  key.clear();
  if (applied) c.accounts.SetPaymentMerchantAccount(applied->PaymentId, account);
}

void OnNotice(IssuerContext& c, const std::string& packet, std::string_view session_key) {
  std::string text = Open(c, packet, session_key);
  role::LogErrorEnd(c, text);
}

// The gateway's word (20, 25) that its purchase ended.
void OnGatewayNotice(IssuerContext& c, const std::string& packet) {
  BankConversation* which = nullptr;
  role::LogErrorEnd(c, OpenFromGateway(c, packet, &which));
}

}  // namespace

std::string PaymentListingLine(const TPayment& payment) {
  // "%12s  %15s": widths count code page 1250 bytes ("250 Kč" is six); longer texts stay whole.
  auto pad = [](const std::string& text, std::size_t width) {
    return std::string(text.size() < width ? width - text.size() : 0, ' ') + text;
  };
  return "   " + FormatDateTime("dd.mm.yyyy", payment.Datum) + "  " +
         FormatDateTime("hh.nn.ss", payment.Cas) + "  " +
         pad(std::to_string(payment.Suma) + txt::Crowns(), 12) + "  " + pad(payment.C_Konta, 15) +
         "\r\n";
}

void ProcessIssuerMessage(IssuerContext& c, const std::string& packet, const std::string& from) {
  RoleState& s = c.state;
  s.Owner().Check();  // the engine thread's alone (checked in the sanitizer builds)
  int id = role::BeginMessage(c, packet);
  if (!role::AdmitFrom(c, id,
                       {kMsgGatewayPublicKey, kMsgBankSessionKey, kMsgCustomerLookup, kMsgTransfer,
                        kMsgMerchantAccount, kMsgPurchaseDone, kMsgGatewayError, kMsgSettlementKey,
                        kMsgKeyProof},
                       BankRole::kGateway, from, packet)) {
    return;
  }
  // The wallet's own conversation: made by its key packets, found by its address for the
  // rest. A wallet that gave no key is answered as one with none, and leaves nothing kept.
  PeerConversation* wallet = nullptr;
  std::optional<PeerConversation> stranger;
  switch (id) {
    case kMsgCustomerSessionKey: wallet = &c.wallets.Heard(from, role::Now(c)); break;
    case kMsgBalanceEnquiry:
    case kMsgPaymentListing:
    case kMsgGatewayUrlRequest:
    case kMsgCustomerError:
      wallet = c.wallets.Find(from);
      if (wallet) {
        c.wallets.Heard(from, role::Now(c));
      } else {
        wallet = &stranger.emplace(from);
      }
      break;
    default: break;
  }
  role::WithCzechTableErrors([&] {
    switch (id) {
      case kMsgCustomerPublicKey: wallet = OnCustomerPublicKey(c, packet, from); break;
      case kMsgCustomerSessionKey:
        wallet->session_key = OpenWrappedPacket(packet, s.IssuerPublicKey, s.IssuerPrivateKey);
        c.pane.Add(txt::CustomerSessionKey());
        break;
      case kMsgGatewayPublicKey:
        role::OnGatewayPublicKey(c, packet, s.IssuerPublicKey, kMsgIssuerPublicKey,
                                 s.GatewayKeyAtIssuer);
        break;
      case kMsgBankSessionKey: role::OnBankSessionKey(c, packet, KeysOf(c)); break;
      case kMsgSettlementKey: role::OnSettlementKey(c, packet, KeysOf(c)); break;
      case kMsgKeyProof: role::OnKeyProof(c, packet, KeysOf(c)); break;
      case kMsgBalanceEnquiry: OnBalanceEnquiry(c, *wallet, packet); break;
      case kMsgPaymentListing: OnPaymentListing(c, *wallet, packet); break;
      case kMsgGatewayUrlRequest: OnGatewayUrlRequest(c, *wallet, packet); break;
      case kMsgCustomerLookup: OnCustomerLookup(c, packet, from); break;
      case kMsgTransfer: OnDebit(c, packet); break;
      case kMsgMerchantAccount: OnMerchantAccount(c, packet); break;
      case kMsgPurchaseDone:
      case kMsgGatewayError: OnGatewayNotice(c, packet); break;
      case kMsgCustomerError: OnNotice(c, packet, wallet->session_key); break;
      default: break;
    }
  });
  // With no other role here to take part, the wallet's conversation ends with the end line.
  // A purchase's conversation ends with the gateway's word that the purchase is over (20, 25),
  // or, with no other role here, with the Issuer's own end line in it; what the gateway may
  // send under its key afterwards, a reversal, is known by the debit's key in the file.
  // An idle wallet's conversation keeps its key's text only (a few hundred bytes, not the
  // decoded component's few thousand): a hundred thousand of them stay small.
  if (wallet) wallet->public_key.DropDecoded();
  if (wallet && c.ended && c.alone) c.wallets.Drop(from);
  const bool purchase_over = id == kMsgPurchaseDone || id == kMsgGatewayError;
  if (c.conversation && c.ended && (c.alone || purchase_over)) {
    s.IssuerKeyring.DropLive(c.conversation);
    c.conversation = nullptr;
  }
}

}  // namespace ostrel
