#pragma once
// A bank's SQLite data folder after a day of traffic, for the tests that move it or read it on
// both engines: customers and a merchant with Czech texts (code page 1250 beyond ASCII), a
// debit whose payment names its merchant, a reversed debit, a credit after its lookup, and a
// gateway journal with one purchase open and one settled, a peer key pair and a single-use
// digest.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/cp1250.h"
#include "records/gateway_store.h"
#include "records_fixture.h"

namespace ostrel::testing::bank_day {

inline const LocalDateTime kWhen{2026, 12, 22, 14, 5, 9};
inline const std::string kKey1("debit key\0\x01\xff", 12), kKey2 = "reversed debit's key",
                                                           kKey3("credit key\x80", 11);
inline const std::string kPacket1 = "debit packet", kReversal = "reversal packet",
                         kPacket3 = "credit packet";
inline const std::string kPublic = "peer public key", kPrivate("peer private key\0\xfe", 18);
inline const std::string kDigest = SingleUseDigest("a customer's sealed section");

// A bank's folder with a day of traffic: customers and a merchant with Czech texts, a debit, a
// reversed debit, a credit after its lookup, and a gateway journal with one purchase open.
class BankDayFolder {
 public:
  BankDayFolder() {
    hash1_ = f_.AddCustomer("Jiří", "Šťastný", "7801011234", "heslo", "1001", 5000);
    hash2_ = f_.AddCustomer("Žofie", "Kočárková „Ústí“", "8552120001", "x", "1002", 300);
    f_.AddMerchant("Řeznictví Ďáblice", "12345678", "CZ12345678", "2001", 100);
    TAccounts& a = f_.Accounts();
    const TTransferMemo debit{kKey1, kPacket1};
    const TDebitResult applied = a.Debit("1001", 700, hash1_, kWhen, &debit);
    EXPECT_EQ(applied.Status, TDebitStatus::Applied);
    a.SetPaymentMerchantAccount(applied.PaymentId, "2001");
    const std::string packet2 = "second debit packet";
    const TTransferMemo second{kKey2, packet2};
    EXPECT_EQ(a.Debit("1002", 100, hash2_, kWhen, &second).Status, TDebitStatus::Applied);
    const std::optional<TAppliedDebit> found = a.IssuerMemory().FindDebit(kKey2);
    EXPECT_TRUE(found.has_value());
    EXPECT_EQ(a.Reverse(*found, TTransferMemo{kKey2, kReversal}, kWhen).Status,
              TDebitStatus::Applied);
    a.AcquirerMemory().RecordLookup(kKey3, "2001");
    const TTransferMemo credit{kKey3, kPacket3};
    EXPECT_EQ(a.Credit("2001", 700, &credit).Status, TCreditStatus::Applied);

    TGatewayStore journal(f_.Session(), kAliasName);
    key_id_ = journal.SavePeerKey(kPublic, Secret(kPrivate), 1'767'225'600'000);
    TJournalPurchase open;
    open.Stage = 3;
    open.Amount = 700;
    open.MerchantAccount = "2001";
    open.CustomerHash = Secret(hash1_);
    open.IssuerSessionKey = Secret(kKey1);
    open.OpenedAt = open.UpdatedAt = 1'767'225'600'000;
    open.Outcome = "Čeká se"_cp;
    open_id_ = journal.SavePurchase(open);
    TJournalPurchase done = open;
    done.Id = 0;
    done.Stage = 7;
    done.Amount = 250;
    done.Outcome = "Nákup byl úspěšně proveden"_cp;
    journal.SavePurchase(done, false);
    journal.MarkUsed(TSingleUse::CustomerSection, kDigest, key_id_);
  }
  std::string Folder() const { return f_.Folder().Path(); }
  void Close() { f_.Close(); }
  RecordsFixture& Fixture() { return f_; }
  std::string hash1_, hash2_;
  std::int64_t key_id_ = 0, open_id_ = 0;

 private:
  RecordsFixture f_;
};

}  // namespace ostrel::testing::bank_day
