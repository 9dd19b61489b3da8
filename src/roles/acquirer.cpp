/*
 * Answers one datagram at a time, with the agreed keys, the merchant's address and the account to
 * credit held in the role state between messages. Each side sends its public key and then a
 * session key before its sealed requests: the merchant asks for the gateway's address, the gateway
 * looks up a merchant and then sends the credit. The lookup has to come first, since it stores the
 * account that the credit goes to. The two session keys are separate, so a handler opens and
 * answers under the key of the side it serves.
 */
#include "roles/acquirer.h"

#include "roles/bank_refusal.h"
#include "roles/messages.h"
#include "transport/transport.h"

namespace ostrel {
namespace {

void SendToMerchant(AcquirerContext& c, int id, const std::string& text) {
  RoleState& s = c.state;
  SendSealedPacket(s.MerchantAddress, c.ports.shop, text, id, s.MerchantPublicKey,
                   s.MerchantAcquirerSessionKey, c.sender);
}

void SendToGateway(AcquirerContext& c, int id, const std::string& text) {
  role::SendToGateway(c, id, text, c.state.AcquirerSessionKey);
}

// A packet that does not open shows up in two ways, as an exception or as an error text in the
// result, so callers test the text before using it.
std::string Open(AcquirerContext& c, const std::string& packet, const std::string& session_key) {
  return OpenSealedPacket(packet, session_key, c.state.AcquirerPublicKey,
                          c.state.AcquirerPrivateKey);
}

// An error text back to the merchant, under Id.
auto BackMerchant(AcquirerContext& c, int id) {
  // The callback holds the context by reference and the id by value, so it must not outlive the
  // message being handled.
  return [&c, id](const std::string& error) { SendToMerchant(c, id, error); };
}

// An error text back to the gateway, under Id.
auto BackGateway(AcquirerContext& c, int id) {
  return [&c, id](const std::string& error) { SendToGateway(c, id, error); };
}

void OnMerchantPublicKey(AcquirerContext& c, const std::string& packet, const std::string& from) {
  RoleState& s = c.state;
  s.MerchantAddress = from;
  // Nothing is sealed for the previous merchant once another has spoken.
  s.MerchantPublicKey = std::string();
  // An unreadable key leaves the new address with an empty public key and no reply sent.
  std::optional<std::string> key = role::ReadPublicKey(c, packet);
  if (!key) return;
  s.MerchantPublicKey = std::move(*key);
  c.pane.Add(txt::MerchantPublicKey());
  c.pane.Add(role::KeyLine(s.MerchantPublicKey));
  SendPlainPacket(s.MerchantAddress, c.ports.shop, s.AcquirerPublicKey, kMsgAcquirerPublicKey,
                  c.sender);
}

void OnGatewayUrlRequest(AcquirerContext& c, const std::string& packet) {
  std::string text = Open(c, packet, c.state.MerchantAcquirerSessionKey);
  if (role::EndsWithError(c, text, BackMerchant(c, kMsgAcquirerError))) return;
  c.pane.Add(txt::GatewayUrlRequest());
  SendToMerchant(c, kMsgGatewayUrl, c.gateway_url);
}

void OnMerchantLookup(AcquirerContext& c, const std::string& packet) {
  RoleState& s = c.state;
  std::string hash = Open(c, packet, s.AcquirerSessionKey);
  if (role::EndsWithError(c, hash, BackGateway(c, kMsgAcquirerError))) return;
  c.pane.Add(txt::MerchantHashHeading());
  c.pane.Add("   " + hash);
  std::optional<TMerchant> merchant = c.accounts.FindMerchantByHash(hash);
  if (merchant) {
    // The credit message carries an amount and no account, so the number is kept here for
    // OnCredit.
    s.MerchantAccountNumber = merchant->C_Konta;
    c.pane.Add(txt::MerchantName() + merchant->Nazev);
    c.pane.Add(txt::AccountLinePurchase() + merchant->C_Konta);
    c.pane.Add(txt::MerchantIco() + merchant->ICO);
    c.pane.Add(txt::MerchantDic() + merchant->DIC);
    SendToGateway(c, kMsgMerchantAccount, merchant->C_Konta);
  } else {
    c.pane.Add(txt::NoSuchMerchantLine());
    SendToGateway(c, kMsgAcquirerError, txt::NoSuchMerchant());
    role::LogEnd(c);
  }
}

// A credit that cannot be applied is answered, so the gateway undoes the debit.
void RefuseCredit(AcquirerContext& c, const std::string& reason_line, const std::string& error) {
  // The pane gets the detailed reason, the gateway only the error text it passes on to the other
  // partners.
  c.pane.Add(reason_line);
  SendToGateway(c, kMsgAcquirerError, error);
  role::LogEnd(c);
}

void OnCredit(AcquirerContext& c, const std::string& packet) {
  RoleState& s = c.state;
  TBankMemory& memory = c.accounts.AcquirerMemory();
  // Tested before the packet is opened, so a resend under the key still held does not reach
  // Credit; it gets the same confirmation again, in case the first was lost.
  if (memory.Applied(s.AcquirerSessionKey, packet)) {
    c.pane.Add(txt::Repeat());
    // The gateway sends a credit until it hears that it was applied.
    SendToGateway(c, kMsgCreditApplied, Open(c, packet, s.AcquirerSessionKey));
    return;
  }
  std::string amount_text;
  try {
    amount_text = Open(c, packet, s.AcquirerSessionKey);
  } catch (const std::exception&) {
    // Under a key since replaced or lost in a restart: known by the packet alone.
    if (!memory.AppliedUnderAnyKey(packet)) throw;
    c.pane.Add(txt::Repeat());
    return;
  }
  // A wrong key can also give an error text instead of an exception. Without this test a credit
  // already applied would be answered as failed, and the gateway would undo the debit behind it.
  if (IsErrorText(amount_text) && memory.AppliedUnderAnyKey(packet)) {
    c.pane.Add(txt::Repeat());
    return;
  }
  if (role::EndsWithError(c, amount_text, BackGateway(c, kMsgAcquirerError))) return;
  c.pane.Add(txt::TransferHeading());
  c.pane.Add(txt::TransferAccount() + s.MerchantAccountNumber.Get());
  c.pane.Add(txt::TransferAmount() + amount_text + txt::Crowns());
  std::optional<std::int32_t> amount = role::PositiveAmount(amount_text);
  if (!amount) {
    RefuseCredit(c, txt::InvalidAmountLine() + amount_text, txt::InvalidAmount());
    return;
  }
  // The key and packet go along with the credit, so that a repeat is recognised by the same pair.
  TTransferMemo memo{s.AcquirerSessionKey.Get(), packet};
  TCreditResult result = c.accounts.Credit(s.MerchantAccountNumber, *amount, &memo);
  switch (result.Status) {
    case TCreditStatus::Applied:
      SendToGateway(c, kMsgCreditApplied, amount_text);
      return;
    case TCreditStatus::NoMerchant:
      RefuseCredit(c, txt::NoSuchMerchantLine(), txt::NoSuchMerchant());
      return;
    // Whatever else the accounts refuse reaches the gateway as one general text; the particular
    // reason stays in the pane.
    default: RefuseCredit(c, role::RefusalLine(result.Reason), txt::CannotPay()); return;
  }
}

}  // namespace

void ProcessAcquirerMessage(AcquirerContext& c, const std::string& packet,
                            const std::string& from) {
  RoleState& s = c.state;
  int id = role::BeginMessage(c, packet);
  // These ids are accepted from the gateway's side only. The merchant's three are not listed, as
  // its address is learned from its own public key message.
  if (!role::AdmitFrom(c, id,
                       {kMsgGatewayPublicKey, kMsgBankSessionKey, kMsgMerchantLookup, kMsgTransfer,
                        kMsgPurchaseDone, kMsgGatewayError},
                       BankRole::kGateway, from, packet)) {
    return;
  }
  role::WithCzechTableErrors([&] {
    switch (id) {
      case kMsgMerchantPublicKey: OnMerchantPublicKey(c, packet, from); break;
      case kMsgMerchantSessionKey:
        s.MerchantAcquirerSessionKey =
            OpenWrappedPacket(packet, s.AcquirerPublicKey, s.AcquirerPrivateKey);
        c.pane.Add(txt::MerchantSessionKey());
        break;
      case kMsgGatewayUrlRequest: OnGatewayUrlRequest(c, packet); break;
      case kMsgGatewayPublicKey:
        role::OnGatewayPublicKey(c, packet, s.AcquirerPublicKey, kMsgAcquirerPublicKey);
        break;
      case kMsgBankSessionKey:
        // If this key differs from the last one, credits applied before no longer match by key and
        // packet, and OnCredit falls back to the packet alone.
        s.AcquirerSessionKey = OpenWrappedPacket(packet, s.AcquirerPublicKey, s.AcquirerPrivateKey);
        c.pane.Add(txt::GatewaySessionKey());
        break;
      case kMsgMerchantLookup: OnMerchantLookup(c, packet); break;
      case kMsgTransfer: OnCredit(c, packet); break;
      // Success and failure close the same way, by logging the opened text; a credit already
      // applied is not undone here.
      case kMsgPurchaseDone:
      case kMsgGatewayError: role::LogErrorEnd(c, Open(c, packet, s.AcquirerSessionKey)); break;
      default: break;
    }
  });
}

}  // namespace ostrel
