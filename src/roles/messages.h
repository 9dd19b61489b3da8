#pragma once
// The message catalogue: the IDs the roles receive and send, and every text the roles log or
// send, in code page 1250. Error texts begin with "***"; they end a role's conversation and
// travel under the error IDs 21 to 25.
#include <string>

#include "platform/cp1250.h"

namespace ostrel {

enum MessageId : int {
  kMsgBalanceEnquiry = 1,    // customer to Issuer: HASH code
  kMsgBalance = 2,           // Issuer to customer
  kMsgAmount = 3,            // merchant to gateway
  kMsgMerchantLookup = 4,    // gateway to Acquirer: merchant's HASH code
  kMsgCustomerLookup = 5,    // gateway to Issuer: customer's HASH code
  kMsgMerchantAccount = 6,   // Acquirer to gateway, gateway to Issuer
  kMsgCustomerAccount = 7,   // Issuer to gateway
  kMsgTransfer = 8,          // gateway to Issuer (debit, reversal) and Acquirer (credit)
  kMsgMerchantNotice = 9,    // gateway to merchant: the amount
  kMsgCustomerNotice = 10,   // gateway to customer: the amount
  kMsgDebitApplied = 11,     // Issuer to gateway: the debit was committed (own roles only)
  kMsgCreditApplied = 12,    // Acquirer to gateway: the credit was committed (own roles only)
  kMsgReversalApplied = 14,  // Issuer to gateway: the amount returned, "0" for none (own roles only)
  kMsgPaymentListing = 13,   // customer to Issuer and back
  kMsgPurchaseDone = 20,
  kMsgCustomerError = 21,
  kMsgMerchantError = 22,
  kMsgIssuerError = 23,
  kMsgAcquirerError = 24,
  kMsgGatewayError = 25,
  kMsgGatewayUrlRequest = 75,
  kMsgGatewayUrl = 76,
  kMsgTransferRequest = 79,  // merchant to gateway: two-part HASH codes
  kMsgSettlementKey = 85,    // gateway to a bank: a settled purchase's key, wrapped (own roles only)
  kMsgKeyProof = 86,         // gateway to a bank: its signature on the key of 85 or 87 (own roles only)
  kMsgBankSessionKey = 87,
  kMsgMerchantSessionKey = 88,
  kMsgCustomerSessionKey = 89,
  kMsgGatewayPublicKey = 95,
  kMsgMerchantPublicKey = 96,
  kMsgAcquirerPublicKey = 97,
  kMsgIssuerPublicKey = 98,
  kMsgCustomerPublicKey = 99,
};

// An error text begins with "***".
[[nodiscard]] inline bool IsErrorText(const std::string& text) { return text.compare(0, 3, "***") == 0; }

#define OSTREL_TEXT(name, utf8)                    \
  inline const std::string& name() {               \
    static const std::string text = Utf8ToCp1250(utf8); \
    return text;                                   \
  }

namespace txt {
// Listeners and the processors' entry.
OSTREL_TEXT(ReceivedFrom, "Přijata data od ")
OSTREL_TEXT(LengthLabel, ", Délka: ")
OSTREL_TEXT(Bytes, " bajtů")
OSTREL_TEXT(MessageIdLabel, "   ID zprávy: ")
// Key announcement.
OSTREL_TEXT(GeneratingKeys, "Generuji veřejný a privátní klíč ...")
OSTREL_TEXT(PublicKeyHeading, "   Veřejný klíč:")
OSTREL_TEXT(KeysDone, "   Hotovo , doba generování: ")
// Keys received.
OSTREL_TEXT(CustomerPublicKey, "   Veřejný klíč zákazníka:")
OSTREL_TEXT(CustomerSessionKey, "   Symetrický klíč zákazníka:")
OSTREL_TEXT(GatewayPublicKey, "   Veřejný klíč platební brány:")
OSTREL_TEXT(GatewaySessionKey, "   Symetrický klíč platební brány:")
OSTREL_TEXT(MerchantPublicKey, "   Veřejný klíč obchodníka:")
OSTREL_TEXT(MerchantSessionKey, "   Symetrický klíč obchodníka:")
OSTREL_TEXT(IssuerPublicKey, "   Veřejný klíč banky zákazníka:")
OSTREL_TEXT(AcquirerPublicKey, "   Veřejný klíč banky obchodníka:")
// Issuer.
OSTREL_TEXT(BalanceRequest, "   Žádost o informace o stavu účtu zákazníka.")
OSTREL_TEXT(CustomerHashHeading, "   HASH kód zákazníka:")
OSTREL_TEXT(CustomerName, "   Jméno zákazníka: ")
OSTREL_TEXT(AccountLineEnquiry, "   Číslo konta    : ")
OSTREL_TEXT(AccountLinePurchase, "   Číslo konta     : ")
OSTREL_TEXT(NoSuchCustomerLine, "   Tento zákazník NEEXISTUJE !!!")
OSTREL_TEXT(NoSuchCustomerForCustomer, "*** Chyba: Tento zákazník NEEXISTUJE !!!")
OSTREL_TEXT(NoSuchCustomer, "*** Chyba: Zákazník NEEXISTUJE !!!")
OSTREL_TEXT(ListingRequest, "   Žádost o výpis provedených plateb.")
OSTREL_TEXT(GatewayUrlRequest, "   Žádost o URL platební brány.")
OSTREL_TEXT(TransferHeading, "   Převod peněz na účet:")
OSTREL_TEXT(TransferAccount, "   Číslo účtu: ")
OSTREL_TEXT(TransferAmount, "   Částka    : ")
OSTREL_TEXT(Crowns, " Kč")
OSTREL_TEXT(LowBalanceLine, "   Tento zákazník nemá dostatečnou hotovost na účtu !!!")
OSTREL_TEXT(LowBalance, "*** Chyba: Zákazník nemá dostatečnou hotovost na účtu !!!")
OSTREL_TEXT(MerchantAccountForRecord, "   Číslo konta obchodníka: ")
// Acquirer.
OSTREL_TEXT(MerchantHashHeading, "   HASH kód obchodníka:")
OSTREL_TEXT(MerchantName, "   Název obchodníka: ")
OSTREL_TEXT(MerchantIco, "   IČO             : ")
OSTREL_TEXT(MerchantDic, "   DIČ             : ")
OSTREL_TEXT(NoSuchMerchantLine, "   Tento obchodník NEEXISTUJE !!!")
OSTREL_TEXT(NoSuchMerchant, "*** Chyba: Obchodník NEEXISTUJE !!!")
// Payment gateway.
OSTREL_TEXT(TransferRequest, "   Žádost o převod peněz z účtu zákazníka na účet obchodníka.")
OSTREL_TEXT(AmountToTransfer, "   Částka k převedení: ")
OSTREL_TEXT(DebitedFrom, "   Peníze byly převedeny z účtu zákazníka: ")
OSTREL_TEXT(CreditedTo, "   Peníze byly převedeny na účet obchodníka: ")
OSTREL_TEXT(PurchaseDone, "   Nákup byl úspěšně proveden...")
OSTREL_TEXT(InvalidAmount, "*** Chyba: Neplatná částka !!!")
OSTREL_TEXT(DebitConfirmed, "   Peníze byly odepsány z účtu zákazníka: ")
OSTREL_TEXT(AwaitingDebit, "   Čeká se na potvrzení odepsání peněz z účtu zákazníka.")
OSTREL_TEXT(AwaitingMerchant, "   Čeká se na číslo konta obchodníka.")
OSTREL_TEXT(OfRefusedPurchase, "   Zpráva patří k odmítnutému nákupu, nic se neposílá.")
OSTREL_TEXT(Reversing, "   Odepsání peněz se ruší, částka se vrací zákazníkovi: ")
OSTREL_TEXT(DebitTimedOut, "*** Chyba: Banka zákazníka nepotvrdila odepsání peněz !!!")
OSTREL_TEXT(MerchantTimedOut, "*** Chyba: Banka obchodníka neposlala číslo konta obchodníka !!!")
OSTREL_TEXT(Reversed, "   Peníze byly vráceny na účet zákazníka: ")
OSTREL_TEXT(NothingToReverse, "   Není co vrátit, nic se nemění.")
OSTREL_TEXT(InvalidAmountLine, "   Neplatná částka: ")
OSTREL_TEXT(CannotPay, "*** Chyba: Platbu nelze provést !!!")
OSTREL_TEXT(Repeat, "   Opakovaná zpráva, nic se nemění.")
OSTREL_TEXT(RefusedSender, "   Zpráva odmítnuta: odesílatel ")
OSTREL_TEXT(RefusedSenderEnd, " není adresa partnerské role.")
OSTREL_TEXT(RefusedOwnRoleEnd, " není partnerská role tohoto procesu.")
OSTREL_TEXT(ListingCut, "   Výpis zkrácen na jeden datagram, vynechané starší platby: ")
OSTREL_TEXT(RefusedKey, "   Klíč odmítnut: není to použitelný 512bitový veřejný klíč.")
OSTREL_TEXT(RepeatedPayment, "*** Chyba: Opakovaná platba !!!")
OSTREL_TEXT(GatewayBusy, "*** Chyba: Platební brána je přetížena, zkuste to později !!!")
OSTREL_TEXT(StopTaking, "*** Chyba: Platební brána se ukončuje, nákup nelze zahájit !!!")
OSTREL_TEXT(PurchaseNo, "   Nákup č. ")
OSTREL_TEXT(SettleNothingMoved, " z minulého běhu: peníze se nepohnuly, nákup je uzavřen.")
OSTREL_TEXT(SettleReversing, " z minulého běhu: odepsání se ruší, částka se vrací zákazníkovi: ")
OSTREL_TEXT(SettleCompleting, " z minulého běhu byl dokončen, připsání se opakuje obchodníkovi: ")
OSTREL_TEXT(CreditConfirmed, ": připsání peněz obchodníkovi potvrzeno, nákup je vyrovnán.")
OSTREL_TEXT(ReversalConfirmed, ": vrácení peněz zákazníkovi potvrzeno, nákup je vyrovnán.")
OSTREL_TEXT(NothingWasDebited, ": banka zákazníka nic neodepsala, nákup je vyrovnán.")
OSTREL_TEXT(SettleRetry, ": potvrzení nepřišlo, posílá se znovu.")
OSTREL_TEXT(JournalHeld, ": krok nákupu nelze zapsat do deníku (plný disk?), čeká a zkouší se znovu.")
OSTREL_TEXT(JournalUnreachable, ": krok nákupu nelze zapsat do deníku (databázový server není dostupný), čeká a zkouší se znovu.")
OSTREL_TEXT(JournalTaken, ": krok nákupu je zapsán do deníku, nákup pokračuje.")
OSTREL_TEXT(SettleLeftOpen, ": potvrzení nepřišlo ani po čekání, nákup zůstává v deníku a posílá se dál v delších odstupech, dokud banka nepotvrdí.")
OSTREL_TEXT(KeyNotPartners, "   Klíč odmítnut: není to klíč partnerské role z nastavení.")
OSTREL_TEXT(KeyProven, "   Symetrický klíč platební brány ověřen podpisem brány.")
OSTREL_TEXT(SettlementKeyProven, "   Klíč vyrovnávaného nákupu ověřen podpisem brány.")
OSTREL_TEXT(KeyNotProven, "   Symetrický klíč odmítnut: chybí platný a čerstvý podpis platební brány.")
OSTREL_TEXT(SettlementKeyTaken, "   Klíč vyrovnávaného nákupu od platební brány:")
OSTREL_TEXT(SettleHeld, ": obchodník byl o nákupu zpraven, ale banka obchodníka připsání odmítla; nákup čeká na obsluhu.")
OSTREL_TEXT(SettleStillHeld, " z minulého běhu čeká na obsluhu: obchodník byl zpraven, připsání bylo odmítnuto.")
OSTREL_TEXT(CreditUnconfirmed, ": banka obchodníka připsání nepotvrzuje, připsání odešlo jednou a je nepotvrzeno.")
OSTREL_TEXT(ReversalUnconfirmed, ": banka zákazníka vrácení nepotvrzuje, vrácení odešlo jednou a je nepotvrzeno.")
OSTREL_TEXT(SettleUnconfirmed, " z minulého běhu: banka nic nepotvrzuje, nic se neposílá znovu; nepotvrzeno, čeká na obsluhu: ")
OSTREL_TEXT(NoPurchase, "   Zpráva nepatří k žádnému probíhajícímu nákupu, nic se nemění.")
// The banks' refusals of a debit, a reversal or a credit, with the amount, the account or the
// table file between the pieces.
OSTREL_TEXT(RangeAfterDebit, "   Po odepsání částky ")
OSTREL_TEXT(RangeAfterReversal, "   Po vrácení částky ")
OSTREL_TEXT(RangeAfterCredit, "   Po připsání částky ")
OSTREL_TEXT(RangeBalanceOf, " by byl zůstatek účtu ")
OSTREL_TEXT(RangeEnd, " mimo povolený rozsah.")
OSTREL_TEXT(BalanceOf, "   Zůstatek účtu ")
OSTREL_TEXT(BalanceNotANumber, " není platné celé číslo, nic se nemění.")
OSTREL_TEXT(PendingEdit, "   Rozpracovaný záznam v tabulce ")
OSTREL_TEXT(PendingEditEnd, " nelze uložit, nic se nemění.")
OSTREL_TEXT(TableError, "   Chyba při práci s tabulkou ")
OSTREL_TEXT(NothingChanges, ", nic se nemění.")
OSTREL_TEXT(RecordNotWritten, "   Záznam o platbě nelze zapsat do tabulky ")
OSTREL_TEXT(RecordTakenBack, ", zůstatek účtu zůstává beze změny.")
OSTREL_TEXT(TablesFailed, "   Chyba při práci s tabulkami účtů, zpráva nebyla zpracována.")
OSTREL_TEXT(DatabaseUnreachable, "   Databázový server s tabulkami účtů není dostupný, zpráva nebyla zpracována a nic se neodpovídá.")
OSTREL_TEXT(DatabaseLost, "   Spojení s databázovým serverem se přerušilo a není jisté, zda se změna zapsala; nic se neodpovídá, opakovaná zpráva se vyřídí podle toho, co je zapsáno.")
OSTREL_TEXT(RecordLater, " ani vrátit zůstatek účtu; záznam se zapíše při příštím odepsání nebo spuštění.")
}  // namespace txt

#undef OSTREL_TEXT

}  // namespace ostrel
