#include "roles/issuer.h"

#include "roles/bank_refusal.h"
#include "roles/messages.h"
#include "transport/transport.h"

namespace ostrel {
namespace {

void SendToCustomer(IssuerContext& c, int id, const std::string& text) {
  RoleState& s = c.state;
  SendSealedPacket(s.CustomerAddress, c.ports.wallet, text, id, s.CustomerPublicKey,
                   s.CustomerSessionKey, c.sender);
}

void SendToGateway(IssuerContext& c, int id, const std::string& text) {
  role::SendToGateway(c, id, text, c.state.IssuerSessionKey, c.state.GatewayKeyAtIssuer);
}

// Under a session key other than the conversation's: a purchase being settled.
void SendToGatewayUnder(IssuerContext& c, int id, const std::string& text,
                        std::string_view session_key) {
  role::SendToGateway(c, id, text, session_key, c.state.GatewayKeyAtIssuer);
}

role::BankKeys KeysOf(IssuerContext& c) {
  RoleState& s = c.state;
  return {'I', s.IssuerPublicKey, s.IssuerPrivateKey, s.IssuerSessionKey, s.GatewayKeyAtIssuer,
          s.IssuerKeyring};
}

std::string Open(IssuerContext& c, const std::string& packet, std::string_view session_key) {
  return OpenSealedPacket(packet, session_key, c.state.IssuerPublicKey, c.state.IssuerPrivateKey);
}

// An error text back to the customer, under Id.
auto BackCustomer(IssuerContext& c, int id) {
  return [&c, id](const std::string& error) { SendToCustomer(c, id, error); };
}

// An error text back to the gateway, under Id.
auto BackGateway(IssuerContext& c, int id) {
  return [&c, id](const std::string& error) { SendToGateway(c, id, error); };
}

void OnCustomerPublicKey(IssuerContext& c, const std::string& packet, const std::string& from) {
  RoleState& s = c.state;
  // Nothing is sealed for the previous customer once another has spoken.
  s.CustomerPublicKey = std::string();
  std::optional<std::string> key = role::ReadPublicKey(c, packet);
  if (!key) return;
  s.CustomerPublicKey = std::move(*key);
  c.pane.Add(txt::CustomerPublicKey());
  c.pane.Add(role::KeyLine(s.CustomerPublicKey));
  SendPlainPacket(from, c.ports.wallet, s.IssuerPublicKey, kMsgIssuerPublicKey, c.sender);
}

void OnBalanceEnquiry(IssuerContext& c, const std::string& packet, const std::string& from) {
  RoleState& s = c.state;
  s.CustomerAddress = from;
  std::string hash = Open(c, packet, s.CustomerSessionKey);
  if (role::EndsWithError(c, hash, BackCustomer(c, kMsgIssuerError))) return;
  c.pane.Add(txt::BalanceRequest());
  c.pane.Add(txt::CustomerHashHeading());
  c.pane.Add("   " + hash);
  std::optional<TCustomer> customer = c.accounts.FindCustomerByHash(hash);
  if (customer) {
    std::string answer = customer->KontoText;  // the field as text: empty when never set
    c.pane.Add(txt::CustomerName() + customer->Jmeno + " " + customer->Prijmeni);
    c.pane.Add(txt::AccountLineEnquiry() + customer->C_Konta);
    SendToCustomer(c, kMsgBalance, answer);
  } else {
    c.pane.Add(txt::NoSuchCustomerLine());
    SendToCustomer(c, kMsgIssuerError, txt::NoSuchCustomerForCustomer());
    role::LogEnd(c);
  }
}

void OnPaymentListing(IssuerContext& c, const std::string& packet) {
  RoleState& s = c.state;
  std::string hash = Open(c, packet, s.CustomerSessionKey);
  if (role::EndsWithError(c, hash, BackCustomer(c, kMsgAcquirerError))) return;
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
  SendToCustomer(c, kMsgPaymentListing, listing);
  role::LogEnd(c);
}

void OnGatewayUrlRequest(IssuerContext& c, const std::string& packet) {
  RoleState& s = c.state;
  std::string text = Open(c, packet, s.CustomerSessionKey);
  if (role::EndsWithError(c, text, BackCustomer(c, kMsgAcquirerError))) return;
  c.pane.Add(txt::GatewayUrlRequest());
  SendToCustomer(c, kMsgGatewayUrl, c.gateway_url);
}

void OnCustomerLookup(IssuerContext& c, const std::string& packet, const std::string& from) {
  RoleState& s = c.state;
  std::string hash = Open(c, packet, s.IssuerSessionKey);
  if (role::EndsWithError(c, hash, [&](const std::string& error) {
        SendSealedPacket(from, c.ports.gateway, error, kMsgIssuerError, s.GatewayKeyAtIssuer,
                         s.IssuerSessionKey, c.sender);
      })) {
    return;
  }
  c.pane.Add(txt::CustomerHashHeading());
  c.pane.Add("   " + hash);
  c.ledger.lookup_session_key = s.IssuerSessionKey.Get();
  c.ledger.lookup_hash.assign(hash);
  std::optional<TCustomer> customer = c.accounts.FindCustomerByHash(hash);
  if (customer) {
    s.CustomerAccountNumber = customer->C_Konta;
    c.pane.Add(txt::CustomerName() + customer->Jmeno + " " + customer->Prijmeni);
    c.pane.Add(txt::AccountLinePurchase() + s.CustomerAccountNumber.Get());
    SendToGateway(c, kMsgCustomerAccount, s.CustomerAccountNumber);
  } else {
    c.pane.Add(txt::NoSuchCustomerLine());
    SendToGateway(c, kMsgIssuerError, txt::NoSuchCustomer());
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
void RefuseDebit(IssuerContext& c, const std::string& reason_line, const std::string& error) {
  c.pane.Add(reason_line);
  SendToGateway(c, kMsgIssuerError, error);
  role::LogEnd(c);
}

// An 8 that does not open under the current key may be the reversal of an earlier debit
// whose purchase's keys were cleared or replaced since (the Issuer's end line on 20 clears
// them at once when its partners run in other processes, and a restart loses them), or a
// repeat of one: tried under the key of each debit not undone yet, newest first. True when it
// was one, handled here.
[[nodiscard]] bool OnEarlierReversal(IssuerContext& c, const std::string& packet) {
  TBankMemory& memory = c.accounts.IssuerMemory();
  if (std::optional<TAppliedDebit> known = memory.DebitOfPacket(packet)) {
    OnRepeatedTransfer(c, known->SessionKey.view());
    return true;
  }
  if (memory.AppliedUnderAnyKey(packet)) {
    c.pane.Add(txt::Repeat());
    return true;
  }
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
  for (const TAppliedDebit& debit : memory.DebitsNotReversed(c.state.IssuerSessionKey)) {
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
  if (c.accounts.IssuerMemory().Applied(s.IssuerSessionKey, packet)) {
    OnRepeatedTransfer(c, s.IssuerSessionKey);
    return;
  }
  std::string amount_text;
  try {
    amount_text = Open(c, packet, s.IssuerSessionKey);
  } catch (const std::exception&) {
    if (OnEarlierReversal(c, packet)) return;
    throw;
  }
  if (IsErrorText(amount_text) && OnEarlierReversal(c, packet)) return;
  if (role::EndsWithError(c, amount_text, BackGateway(c, kMsgIssuerError))) return;
  c.pane.Add(txt::TransferHeading());
  c.pane.Add(txt::TransferAccount() + s.CustomerAccountNumber.Get());
  c.pane.Add(txt::TransferAmount() + amount_text + txt::Crowns());
  // A debit is "-" and the amount; a reversal the amount alone.
  bool is_debit = amount_text.compare(0, 1, "-") == 0;
  std::optional<std::int32_t> amount = role::PositiveAmount(is_debit ? amount_text.substr(1) : amount_text);
  if (!amount) {
    RefuseDebit(c, txt::InvalidAmountLine() + amount_text, txt::InvalidAmount());
    return;
  }
  if (!is_debit) {
    OnReversal(c, *amount, packet, s.IssuerSessionKey);
    return;
  }
  std::int64_t debit = *amount;
  LocalDateTime now = LocalDateTime::Now();
  // The record names the customer this Issuer found for the purchase, not a value another
  // role of the process happens to hold.
  const Secret& hash = c.ledger.lookup_session_key == s.IssuerSessionKey.Get()
                           ? c.ledger.lookup_hash
                           : s.CustomerHash.Get();
  TTransferMemo memo{s.IssuerSessionKey, packet};
  TDebitResult result = c.accounts.Debit(s.CustomerAccountNumber, debit, hash.view(), now, &memo);
  switch (result.Status) {
    case TDebitStatus::Applied:
      s.PaymentTime = now;
      s.PaymentDate = now;
      // Committed: the gateway completes the purchase only on this word.
      SendToGateway(c, kMsgDebitApplied, std::to_string(debit));
      return;
    case TDebitStatus::LowBalance:
      c.pane.Add(txt::LowBalanceLine());
      SendToGateway(c, kMsgIssuerError, txt::LowBalance());
      role::LogEnd(c);
      return;
    case TDebitStatus::NoCustomer:
      RefuseDebit(c, txt::NoSuchCustomerLine(), txt::NoSuchCustomer());
      return;
    default:
      RefuseDebit(c, role::RefusalLine(result.Reason), txt::CannotPay());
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
  RoleState& s = c.state;
  Secret key = s.IssuerSessionKey;
  std::string account;
  std::exception_ptr failure;
  try {
    account = Open(c, packet, key.view());
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  if (failure || account == DigestMismatchText()) {
    std::string settled_text;
    if (std::optional<Secret> settled = OpenUnderSettlementKey(c, packet, settled_text)) {
      key = std::move(*settled);
      account = std::move(settled_text);
      failure = nullptr;
    }
  }
  if (failure) std::rethrow_exception(failure);
  if (role::EndsWithError(c, account, BackGateway(c, kMsgIssuerError))) return;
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
  int id = role::BeginMessage(c, packet);
  if (!role::AdmitFrom(c, id,
                       {kMsgGatewayPublicKey, kMsgBankSessionKey, kMsgCustomerLookup, kMsgTransfer,
                        kMsgMerchantAccount, kMsgPurchaseDone, kMsgGatewayError, kMsgSettlementKey,
                        kMsgKeyProof},
                       BankRole::kGateway, from, packet)) {
    return;
  }
  role::WithCzechTableErrors([&] {
    switch (id) {
      case kMsgCustomerPublicKey: OnCustomerPublicKey(c, packet, from); break;
      case kMsgCustomerSessionKey:
        s.CustomerSessionKey = OpenWrappedPacket(packet, s.IssuerPublicKey, s.IssuerPrivateKey);
        c.pane.Add(txt::CustomerSessionKey());
        break;
      case kMsgGatewayPublicKey:
        role::OnGatewayPublicKey(c, packet, s.IssuerPublicKey, kMsgIssuerPublicKey,
                                 s.GatewayKeyAtIssuer);
        break;
      case kMsgBankSessionKey: role::OnBankSessionKey(c, packet, KeysOf(c)); break;
      case kMsgSettlementKey: role::OnSettlementKey(c, packet, KeysOf(c)); break;
      case kMsgKeyProof: role::OnKeyProof(c, packet, KeysOf(c)); break;
      case kMsgBalanceEnquiry: OnBalanceEnquiry(c, packet, from); break;
      case kMsgPaymentListing: OnPaymentListing(c, packet); break;
      case kMsgGatewayUrlRequest: OnGatewayUrlRequest(c, packet); break;
      case kMsgCustomerLookup: OnCustomerLookup(c, packet, from); break;
      case kMsgTransfer: OnDebit(c, packet); break;
      case kMsgMerchantAccount: OnMerchantAccount(c, packet); break;
      case kMsgPurchaseDone:
      case kMsgGatewayError: OnNotice(c, packet, s.IssuerSessionKey); break;
      case kMsgCustomerError: OnNotice(c, packet, s.CustomerSessionKey); break;
      default: break;
    }
  });
}

}  // namespace ostrel
