#include "roles/acquirer.h"

#include <optional>

#include "roles/bank_refusal.h"
#include "roles/messages.h"
#include "transport/transport.h"

namespace ostrel {
namespace {

// Sealed for the shop of Conversation, at its address.
void SendToMerchant(AcquirerContext& c, const PeerConversation& shop, int id, const std::string& text) {
  SendSealedPacket(shop.address, c.ports.shop, text, id, shop.public_key, shop.session_key, c.sender);
}

// Sealed for the gateway under Session key: a purchase's conversation, or the key a credit
// came under, which may be an earlier purchase's.
void SendToGatewayUnder(AcquirerContext& c, int id, const std::string& text,
                        std::string_view session_key) {
  role::SendToGateway(c, id, text, session_key, c.state.GatewayKeyAtAcquirer);
}

role::BankKeys KeysOf(AcquirerContext& c) {
  RoleState& s = c.state;
  return {'A', s.AcquirerPublicKey, s.AcquirerPrivateKey, s.GatewayKeyAtAcquirer, s.AcquirerKeyring};
}

const Secret& AnswerKey(AcquirerContext& c, const BankConversation* which) {
  return role::AnswerKey(KeysOf(c), which);
}

std::string OpenFromGateway(AcquirerContext& c, const std::string& packet, BankConversation** which) {
  return role::OpenFromGateway(c, packet, KeysOf(c), which);
}

std::string Open(AcquirerContext& c, const std::string& packet, std::string_view session_key) {
  return OpenSealedPacket(packet, session_key, c.state.AcquirerPublicKey,
                          c.state.AcquirerPrivateKey);
}

// An error text back to the merchant, under Id.
auto BackMerchant(AcquirerContext& c, const PeerConversation& shop, int id) {
  return [&c, &shop, id](const std::string& error) { SendToMerchant(c, shop, id, error); };
}

// An error text back to the gateway, under Id, in the conversation Which.
auto BackGateway(AcquirerContext& c, const BankConversation* which, int id) {
  return [&c, which, id](const std::string& error) {
    SendToGatewayUnder(c, id, error, AnswerKey(c, which).view());
  };
}

// The shop's key, before it asks for the gateway's address (75): kept in the shop's own
// conversation, whose address its answers go to.
PeerConversation* OnMerchantPublicKey(AcquirerContext& c, const std::string& packet, const std::string& from) {
  return role::OnPeerPublicKey(c, packet, from, c.shops,
                               {txt::MerchantPublicKey(), c.state.AcquirerPublicKey,
                                kMsgAcquirerPublicKey, c.ports.shop});
}

void OnGatewayUrlRequest(AcquirerContext& c, const PeerConversation& shop, const std::string& packet) {
  std::string text = Open(c, packet, shop.session_key);
  if (role::EndsWithError(c, text, BackMerchant(c, shop, kMsgAcquirerError))) return;
  c.pane.Add(txt::GatewayUrlRequest());
  SendToMerchant(c, shop, kMsgGatewayUrl, c.gateway_url);
}

void OnMerchantLookup(AcquirerContext& c, const std::string& packet) {
  BankConversation* which = nullptr;
  std::string hash = OpenFromGateway(c, packet, &which);
  if (role::EndsWithError(c, hash, BackGateway(c, which, kMsgAcquirerError))) return;
  c.pane.Add(txt::MerchantHashHeading());
  c.pane.Add("   " + hash);
  which->hash = hash;
  std::optional<TMerchant> merchant = c.accounts.FindMerchantByHash(hash);
  if (merchant) {
    which->account = merchant->C_Konta;
    // Before the account goes: the credit under this key finds it again after a restart.
    c.accounts.AcquirerMemory().RecordLookup(which->key.view(), merchant->C_Konta);
    c.pane.Add(txt::MerchantName() + merchant->Nazev);
    c.pane.Add(txt::AccountLinePurchase() + merchant->C_Konta);
    c.pane.Add(txt::MerchantIco() + merchant->ICO);
    c.pane.Add(txt::MerchantDic() + merchant->DIC);
    SendToGatewayUnder(c, kMsgMerchantAccount, merchant->C_Konta, which->key.view());
  } else {
    c.pane.Add(txt::NoSuchMerchantLine());
    SendToGatewayUnder(c, kMsgAcquirerError, txt::NoSuchMerchant(), which->key.view());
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

// How many earlier lookups a credit that opens under no live conversation is tried under:
// the purchases whose credit is still awaited.
constexpr int kEarlierLookups = 64;

// The credit of the purchase whose key Packet opens under: a live conversation's, or that of
// an earlier lookup not credited yet (a purchase the gateway settles after a restart of either
// side). False when it opens under none.
[[nodiscard]] bool OpenCredit(AcquirerContext& c, const std::string& packet, Secret& key,
                std::string& text) {
  TBankMemoryStore& memory = c.accounts.AcquirerMemory();
  BankConversation* which = nullptr;
  try {
    text = OpenFromGateway(c, packet, &which);
    if (which) {
      key = which->key;
      return true;
    }
  } catch (const std::exception&) {
    // Under no live conversation's key: the earlier lookups' keys are tried below.
  }
  for (const TMerchantLookup& lookup : memory.LookupsNotCredited(AnswerKey(c, nullptr).view(), kEarlierLookups)) {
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
  TBankMemoryStore& memory = c.accounts.AcquirerMemory();
  // A credit applied before: confirmed again under its own key, since the gateway sends it
  // until it hears so.
  if (std::optional<TMerchantLookup> known = memory.LookupOfPacket(packet)) {
    c.pane.Add(txt::Repeat());
    std::string text = Open(c, packet, known->SessionKey.view());
    if (!IsErrorText(text)) SendToGatewayUnder(c, kMsgCreditApplied, text, known->SessionKey.view());
    return;
  }
  if (memory.AppliedUnderAnyKey(packet)) {
    c.pane.Add(txt::Repeat());
    // Under a live conversation's key: confirmed again under it.
    BankConversation* which = nullptr;
    std::string text;
    try {
      text = OpenFromGateway(c, packet, &which);
    } catch (const std::exception&) {
      return;  // under no key this bank still holds: applied once, nothing to confirm it under
    }
    if (which && !IsErrorText(text)) SendToGatewayUnder(c, kMsgCreditApplied, text, which->key.view());
    return;
  }
  Secret key;
  std::string amount_text;
  if (!OpenCredit(c, packet, key, amount_text)) {
    // Under no key this bank holds: the transport's own word for it.
    BankConversation* none = nullptr;
    amount_text = OpenFromGateway(c, packet, &none);
    key = AnswerKey(c, nullptr);
  }
  if (role::EndsWithError(c, amount_text, [&](const std::string& error) {
        SendToGatewayUnder(c, kMsgAcquirerError, error, key.view());
      })) {
    return;
  }
  // The account this key's lookup found: the merchant of this purchase, whatever lookups came
  // since.
  std::optional<TMerchantLookup> lookup = memory.FindLookup(key.view());
  const BankConversation* conversation = c.state.AcquirerKeyring.FindLive(key.view());
  const std::string account = lookup ? lookup->Account : conversation ? conversation->account : std::string();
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
  // The credit may stand or not: nothing is answered, and the gateway's next try of it is
  // told by the memory of its packet.
  if (result.Reason.Kind == TRefusalKind::Unreachable) throw Exception(role::RefusalLine(result.Reason));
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

// The gateway's word (20, 25) that its purchase ended.
void OnGatewayNotice(AcquirerContext& c, const std::string& packet) {
  BankConversation* which = nullptr;
  role::LogErrorEnd(c, OpenFromGateway(c, packet, &which));
}

}  // namespace

void ProcessAcquirerMessage(AcquirerContext& c, const std::string& packet,
                            const std::string& from) {
  RoleState& s = c.state;
  s.Owner().Check();  // the engine thread's alone (checked in the sanitizer builds)
  int id = role::BeginMessage(c, packet);
  if (!role::AdmitFrom(c, id,
                       {kMsgGatewayPublicKey, kMsgBankSessionKey, kMsgMerchantLookup, kMsgTransfer,
                        kMsgPurchaseDone, kMsgGatewayError, kMsgSettlementKey, kMsgKeyProof},
                       BankRole::kGateway, from, packet)) {
    return;
  }
  // The shop's own conversation: made by its key packets, found by its address for the
  // rest. A shop that gave no key is answered as one with none, and leaves nothing kept.
  PeerConversation* shop = nullptr;
  std::optional<PeerConversation> stranger;
  if (id == kMsgMerchantSessionKey) {
    shop = &c.shops.Heard(from, role::Now(c));
  } else if (id == kMsgGatewayUrlRequest) {
    shop = c.shops.Find(from);
    if (shop) {
      c.shops.Heard(from, role::Now(c));
    } else {
      shop = &stranger.emplace(from);
    }
  }
  role::WithCzechTableErrors([&] {
    switch (id) {
      case kMsgMerchantPublicKey: shop = OnMerchantPublicKey(c, packet, from); break;
      case kMsgMerchantSessionKey:
        shop->session_key = OpenWrappedPacket(packet, s.AcquirerPublicKey, s.AcquirerPrivateKey);
        c.pane.Add(txt::MerchantSessionKey());
        break;
      case kMsgGatewayUrlRequest: OnGatewayUrlRequest(c, *shop, packet); break;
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
      case kMsgGatewayError: OnGatewayNotice(c, packet); break;
      default: break;
    }
  });
  // With no other role here to take part, the shop's conversation ends with the end line.
  if (shop) shop->public_key.DropDecoded();  // idle conversations keep the key's text only
  if (shop && c.ended && c.alone) c.shops.Drop(from);
  // A purchase's conversation ends with the gateway's word that the purchase is over (20, 25),
  // or, with no other role here, with the Acquirer's own end line in it; a credit the gateway
  // sends again afterwards is known by its lookup's key in the file.
  const bool purchase_over = id == kMsgPurchaseDone || id == kMsgGatewayError;
  if (c.conversation && c.ended && (c.alone || purchase_over)) {
    s.AcquirerKeyring.DropLive(c.conversation);
    c.conversation = nullptr;
  }
}

}  // namespace ostrel
