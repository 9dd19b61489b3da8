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
  role::SendToGateway(c, id, text, c.state.AcquirerSessionKey, c.state.GatewayKeyAtAcquirer);
}

// Under the key a credit came under, which may be an earlier purchase's.
void SendToGatewayUnder(AcquirerContext& c, int id, const std::string& text,
                        std::string_view session_key) {
  role::SendToGateway(c, id, text, session_key, c.state.GatewayKeyAtAcquirer);
}

role::BankKeys KeysOf(AcquirerContext& c) {
  RoleState& s = c.state;
  return {'A', s.AcquirerPublicKey, s.AcquirerPrivateKey, s.AcquirerSessionKey,
          s.GatewayKeyAtAcquirer, s.AcquirerKeyring};
}

std::string Open(AcquirerContext& c, const std::string& packet, std::string_view session_key) {
  return OpenSealedPacket(packet, session_key, c.state.AcquirerPublicKey,
                          c.state.AcquirerPrivateKey);
}

// An error text back to the merchant, under Id.
auto BackMerchant(AcquirerContext& c, int id) {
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
    s.MerchantAccountNumber = merchant->C_Konta;
    // Before the account goes: the credit under this key finds it again after a restart.
    c.accounts.AcquirerMemory().RecordLookup(s.AcquirerSessionKey, merchant->C_Konta);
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

// A credit that cannot be applied is answered, under the key it came under.
void RefuseCredit(AcquirerContext& c, const std::string& reason_line, const std::string& error,
                  std::string_view session_key) {
  c.pane.Add(reason_line);
  SendToGatewayUnder(c, kMsgAcquirerError, error, session_key);
  role::LogEnd(c);
}

// How many earlier lookups a credit that does not open under the conversation's key is tried
// under: the purchases whose credit is still awaited.
constexpr int kEarlierLookups = 64;

// The credit of the purchase whose key Packet opens under: the conversation's, or that of an
// earlier lookup not credited yet (a purchase the gateway settles after a restart of either
// side). False when it opens under none.
[[nodiscard]] bool OpenCredit(AcquirerContext& c, const std::string& packet, Secret& key,
                std::string& text) {
  TBankMemory& memory = c.accounts.AcquirerMemory();
  key = c.state.AcquirerSessionKey.Get();
  try {
    text = Open(c, packet, key.view());
    if (text != DigestMismatchText()) return true;
  } catch (const std::exception&) {
    // Not under the conversation's key: the earlier lookups' keys are tried below.
  }
  for (const TMerchantLookup& lookup : memory.LookupsNotCredited(key.view(), kEarlierLookups)) {
    try {
      std::string opened = Open(c, packet, lookup.SessionKey.view());
      if (opened == DigestMismatchText()) continue;
      key = lookup.SessionKey;
      text = std::move(opened);
      return true;
    } catch (const std::exception&) {
      // Not under this lookup's key: the next one is tried.
    }
  }
  return false;
}

void OnCredit(AcquirerContext& c, const std::string& packet) {
  RoleState& s = c.state;
  TBankMemory& memory = c.accounts.AcquirerMemory();
  // A credit applied before: confirmed again under its own key, since the gateway sends it
  // until it hears so.
  if (std::optional<TMerchantLookup> known = memory.LookupOfPacket(packet)) {
    c.pane.Add(txt::Repeat());
    std::string text = Open(c, packet, known->SessionKey.view());
    if (!IsErrorText(text)) SendToGatewayUnder(c, kMsgCreditApplied, text, known->SessionKey.view());
    return;
  }
  if (memory.Applied(s.AcquirerSessionKey, packet)) {
    c.pane.Add(txt::Repeat());
    SendToGateway(c, kMsgCreditApplied, Open(c, packet, s.AcquirerSessionKey));
    return;
  }
  if (memory.AppliedUnderAnyKey(packet)) {
    c.pane.Add(txt::Repeat());
    return;
  }
  Secret key;
  std::string amount_text;
  if (!OpenCredit(c, packet, key, amount_text)) {
    // Under no key this bank holds: the transport's own word for it.
    amount_text = Open(c, packet, s.AcquirerSessionKey);
    key = s.AcquirerSessionKey.Get();
  }
  if (role::EndsWithError(c, amount_text, [&](const std::string& error) {
        SendToGatewayUnder(c, kMsgAcquirerError, error, key.view());
      })) {
    return;
  }
  // The account this key's lookup found: the merchant of this purchase, whatever lookups came
  // since.
  std::optional<TMerchantLookup> lookup = memory.FindLookup(key.view());
  const std::string account = lookup ? lookup->Account : s.MerchantAccountNumber.Get();
  c.pane.Add(txt::TransferHeading());
  c.pane.Add(txt::TransferAccount() + account);
  c.pane.Add(txt::TransferAmount() + amount_text + txt::Crowns());
  std::optional<std::int32_t> amount = role::PositiveAmount(amount_text);
  if (!amount) {
    RefuseCredit(c, txt::InvalidAmountLine() + amount_text, txt::InvalidAmount(), key.view());
    return;
  }
  TTransferMemo memo{key.view(), packet};
  TCreditResult result = c.accounts.Credit(account, *amount, &memo);
  switch (result.Status) {
    case TCreditStatus::Applied:
      SendToGatewayUnder(c, kMsgCreditApplied, amount_text, key.view());
      return;
    case TCreditStatus::NoMerchant:
      RefuseCredit(c, txt::NoSuchMerchantLine(), txt::NoSuchMerchant(), key.view());
      return;
    default: RefuseCredit(c, role::RefusalLine(result.Reason), txt::CannotPay(), key.view()); return;
  }
}

}  // namespace

void ProcessAcquirerMessage(AcquirerContext& c, const std::string& packet,
                            const std::string& from) {
  RoleState& s = c.state;
  int id = role::BeginMessage(c, packet);
  if (!role::AdmitFrom(c, id,
                       {kMsgGatewayPublicKey, kMsgBankSessionKey, kMsgMerchantLookup, kMsgTransfer,
                        kMsgPurchaseDone, kMsgGatewayError, kMsgSettlementKey, kMsgKeyProof},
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
        role::OnGatewayPublicKey(c, packet, s.AcquirerPublicKey, kMsgAcquirerPublicKey,
                                 s.GatewayKeyAtAcquirer);
        break;
      case kMsgBankSessionKey: role::OnBankSessionKey(c, packet, KeysOf(c)); break;
      case kMsgSettlementKey: role::OnSettlementKey(c, packet, KeysOf(c)); break;
      case kMsgKeyProof: role::OnKeyProof(c, packet, KeysOf(c)); break;
      case kMsgMerchantLookup: OnMerchantLookup(c, packet); break;
      case kMsgTransfer: OnCredit(c, packet); break;
      case kMsgPurchaseDone:
      case kMsgGatewayError: role::LogErrorEnd(c, Open(c, packet, s.AcquirerSessionKey)); break;
      default: break;
    }
  });
}

}  // namespace ostrel
