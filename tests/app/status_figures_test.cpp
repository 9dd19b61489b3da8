// The status figures come from summaries kept beside the tables; after every kind of change
// (the editors, the banks' debits, reversals and credits, the gateway's journal, another
// program's SQL, a backup of an older build put back) they equal a count of every row.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "app/status_figures.h"
#include "app_fixture.h"
#include "platform/cp1250.h"
#include "records/record_editor.h"
#include "records/table_totals.h"

namespace ostrel::testing {
namespace {

// The figures counted the slow way, from every record as the listings read them.
struct Recount {
  // The konto fields are sums of balances, the others counts of rows.
  std::int64_t customers = 0, customers_konto = 0, merchants = 0, merchants_konto = 0, payments = 0;
  // held is a part of open: a purchase at stage 8 adds to both.
  std::int64_t open = 0, held = 0;
};

// The fixture has the same name as the struct that ReadStatusFigures returns, so the test bodies
// must write ostrel::StatusFigures to reach the struct.
class StatusFigures : public ::testing::Test {
 protected:
  StatusFigures() { Open(); }

  // Also serves to open the folder again after Close. The store and the accounts are built on
  // *session_, so they go before the assignment that destroys the old session.
  void Open() {
    store_.reset();
    accounts_.reset();
    session_ = std::make_unique<TSession>(kSessionName);
    session_->AddStandardAlias(kAliasName, dir_.Path(), kAliasDriver);
    accounts_ = std::make_unique<TAccounts>(*session_, kAliasName);
    store_ = std::make_unique<TGatewayStore>(*session_, kAliasName);
  }
  // Leaves all three pointers null; Count and ExpectRight dereference them, so a step that closes
  // must call Open before it ends.
  void Close() {
    store_.reset();
    accounts_.reset();
    session_.reset();
  }

  Recount Count() {
    Recount r;
    for (const TCustomer& c : accounts_->AllCustomers()) {
      ++r.customers;
      // std::stoll throws on an empty string, so a row without a balance adds 0 to the sum but
      // still counts as a customer.
      r.customers_konto += c.KontoText.empty() ? 0 : std::stoll(c.KontoText);
    }
    for (const TMerchant& m : accounts_->AllMerchants()) {
      ++r.merchants;
      r.merchants_konto += m.KontoText.empty() ? 0 : std::stoll(m.KontoText);
    }
    r.payments = static_cast<std::int64_t>(accounts_->AllPayments().size());
    for (TJournalPurchase& p : store_->Purchases(true)) {
      ++r.open;
      r.held += p.Stage == 8;
      p.Wipe();
    }
    return r;
  }

  // Each summary is there and equals the count of its table's rows, and the status (read
  // alone, as the command reads) shows the same.
  void ExpectRight() {
    const Recount r = Count();
    // The expected figures stand in the order of def.Columns. The -1 marks a figure Recount
    // doesn't have (it reads the open purchases only); the loop below skips it, and the comparison
    // with CountedTotals still covers it.
    struct Summary {
      TDbFile& file;
      const TTotalsDef& def;
      TTotals expected;
    } summaries[] = {
        {accounts_->Customers().File(), CustomerTotalsDef(), {r.customers, r.customers_konto, 0}},
        {accounts_->Merchants().File(), MerchantTotalsDef(), {r.merchants, r.merchants_konto, 0}},
        {accounts_->Payments().File(), PaymentTotalsDef(), {r.payments}},
        {store_->File(), PurchaseTotalsDef(), {-1, r.open, r.held}},
    };
    for (Summary& s : summaries) {
      SCOPED_TRACE(s.def.Table);
      const std::optional<TTotals> stored = StoredTotals(s.file, s.def);
      // A failed ASSERT leaves ExpectRight only: the remaining summaries and the status go
      // unchecked for this step, and the test goes on with the next one.
      ASSERT_TRUE(stored.has_value()) << "no summary";
      EXPECT_EQ(*stored, CountedTotals(s.file, s.def));
      for (std::size_t i = 0; i < s.expected.size(); ++i) {
        if (s.expected[i] >= 0) {
          EXPECT_EQ((*stored)[i], s.expected[i]) << s.def.Columns[i].Name;
        }
      }
    }
    const ostrel::StatusFigures f = ReadStatusFigures(dir_.Path(), 20, 5);
    EXPECT_EQ(f.customers, r.customers);
    EXPECT_EQ(f.customers_konto, r.customers_konto);
    EXPECT_EQ(f.merchants, r.merchants);
    EXPECT_EQ(f.merchants_konto, r.merchants_konto);
    EXPECT_EQ(f.payments, r.payments);
    EXPECT_EQ(f.purchases_open, r.open);
    EXPECT_EQ(f.purchases_held, r.held);
  }

  // Another program's connection to a table file (the sqlite3 tool).
  void Outside(const char* file, const std::string& sql) {
    // A connection of its own, gone when the function returns. Nothing of the accounts or the
    // store takes part, so only triggers kept in the file itself can bring the summary up to date.
    TDbFile other(dir_.Path() + "/" + file);
    other.Exec(sql);
  }

  // Id 0 asks for a new purchase, and the id returned lets a later call save over the same row.
  // The store's second argument means open, hence the negation.
  std::int64_t SavePurchase(int stage, bool settled, std::int64_t id = 0) {
    TJournalPurchase p;
    p.Id = id;
    p.Stage = stage;
    p.Amount = 10;
    return store_->SavePurchase(p, !settled);
  }

  // Members are destroyed in reverse order: the store and the accounts before their session, and
  // the folder last, once nothing has its files open.
  TempDir dir_;
  std::unique_ptr<TSession> session_;
  std::unique_ptr<TAccounts> accounts_;
  std::unique_ptr<TGatewayStore> store_;
};

TEST_F(StatusFigures, EqualAFullCountAfterEveryKindOfChange) {
  // Filled by the step that opens the purchases and read by a later one, so they live outside the
  // lambdas, which capture them by reference.
  std::int64_t open_id = 0, held_id = 0;
  const std::string key = "K", packet = "P";
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  // The steps build on each other: accounts, ids and the debit's key left by one are used by later
  // ones, so their order matters.
  const Step steps[] = {
      {"an empty folder", [] {}},
      {"customers added in the editor",
       [&] {
         TCustomerEditor editor(accounts_->Customers());
         for (int i = 0; i < 3; ++i) {
           editor.New();
           editor.SetField("Jmeno", "Jan");
           editor.SetField("C_Konta", "100-" + std::to_string(i));
           // Balances 1000, 2000 and 3000 on accounts 100-0, 100-1 and 100-2, a sum of 6000.
           editor.SetField("Konto", std::to_string(1000 * (i + 1)));
           editor.Ok("heslo");
         }
       }},
      {"a merchant added and its balance changed in the editor",
       [&] {
         TMerchantEditor editor(accounts_->Merchants());
         editor.New();
         editor.SetField("Nazev", "Obchod");
         editor.SetField("C_Konta", "200-0");
         editor.SetField("Konto", "50");
         editor.Ok();
         // The second Ok saves the same record, so there is still one merchant and the sum goes
         // from 50 to 70. A summary that added the new balance without taking off the old would
         // show 120.
         editor.SetField("Konto", "70");
         editor.Ok();
       }},
      {"a name changed: the sums stay",
       [&] {
         TCustomerEditor editor(accounts_->Customers());
         ASSERT_TRUE(editor.Select(accounts_->FindCustomerByAccount("100-0")->Id));
         editor.SetField("Obec", "Brno");
         editor.Ok();
       }},
      {"the Issuer's debit with its payment record",
       [&] {
         TTransferMemo memo{key, packet};
         ASSERT_EQ(accounts_->Debit("100-1", 300, "H", LocalDateTime::Now(), &memo).Status, TDebitStatus::Applied);
       }},
      {"a debit refused for a low balance",
       [&] { ASSERT_EQ(accounts_->Debit("100-0", 5000, "H", LocalDateTime::Now()).Status, TDebitStatus::LowBalance); }},
      {"its reversal",
       [&] {
         // Finds the debit of the earlier step by the key its memo carried; the reversal's own
         // memo has the same key with another packet.
         std::optional<TAppliedDebit> applied = accounts_->IssuerMemory().FindDebit(key);
         ASSERT_TRUE(applied.has_value());
         const std::string again = "P2";
         TTransferMemo memo{key, again};
         ASSERT_EQ(accounts_->Reverse(*applied, memo, LocalDateTime::Now()).Status, TDebitStatus::Applied);
       }},
      {"the Acquirer's credit", [&] { ASSERT_EQ(accounts_->Credit("200-0", 300).Status, TCreditStatus::Applied); }},
      {"a customer removed", [&] {
         ASSERT_TRUE(accounts_->Customers().GotoRecord(accounts_->FindCustomerByAccount("100-2")->Id));
         accounts_->Customers().Delete();
       }},
      {"purchases opened, held and settled in the journal",
       [&] {
         open_id = SavePurchase(3, false);
         held_id = SavePurchase(4, false);
         // Saves over the row just made, so the purchase moves to stage 8 without a new row. After
         // this step two purchases are open, one of them held, and a third is settled.
         SavePurchase(held_id ? 8 : 0, false, held_id);
         const std::int64_t done = SavePurchase(3, false);
         SavePurchase(7, true, done);
       }},
      {"an open purchase settled, old settled ones dropped",
       [&] {
         SavePurchase(7, true, open_id);
         // With the largest cutoff there is, every settled purchase counts as old, which leaves
         // only the held one.
         store_->DropSettledBefore(INT64_MAX);
       }},
      {"another program's inserts, updates and deletes",
       [&] {
         // One statement inserts two rows, one with a NULL balance, and the next updates several,
         // so the triggers must work row by row and count NULL as nothing.
         Outside(kCustomerTableFile,
                 "INSERT INTO zakaznik (Jmeno, C_Konta, Konto) VALUES ('Tool', '900-1', 123), ('Tool', '900-2', NULL);"
                 "UPDATE zakaznik SET Konto = Konto * 2 WHERE C_Konta LIKE '100-%';"
                 "DELETE FROM zakaznik WHERE C_Konta = '900-2';");
         // SQLite empties a table without visiting its rows when a DELETE has no WHERE, but not
         // when the table has a delete trigger; so here each row is still taken off the sum.
         Outside(kMerchantTableFile, "DELETE FROM obchod;");
         Outside(kGatewayFile, "UPDATE ostrel_purchase SET Settled = 0, Stage = 8;");
       }},
      {"the summaries and triggers gone (a backup of an older build put back), then opened",
       [&] {
         Close();
         for (const char* file : {kCustomerTableFile, kMerchantTableFile, kPaymentTableFile, kGatewayFile}) {
           TDbFile older(dir_.Path() + "/" + file);
           std::vector<std::string> names;
           {
             // The names are gathered first and the query ends with this block, because SQLite
             // refuses to drop a table while a SELECT on the same connection is unfinished.
             TDbQuery q(older, "SELECT type, name FROM sqlite_master WHERE name LIKE 'ostrel_totals_%'");
             while (q.Step()) names.push_back(q.Text(0) + " " + QuoteIdentifier(q.Text(1)));
           }
           for (const std::string& n : names) {
             // Triggers go before tables, so none is left writing to a dropped summary. An entry
             // reads: trigger, a space, the quoted name; substr(8) cuts off the first eight
             // characters, and substr(6) below does the same for a table.
             if (n.rfind("trigger ", 0) == 0) older.Exec("DROP TRIGGER " + n.substr(8));
           }
           for (const std::string& n : names) {
             if (n.rfind("table ", 0) == 0) older.Exec("DROP TABLE " + n.substr(6));
           }
         }
         // Added while no trigger stands, so the right figures after Open can only come from
         // counting the rows.
         Outside(kCustomerTableFile, "INSERT INTO zakaznik (Jmeno, C_Konta, Konto) VALUES ('Old', '901-1', 7)");
         Open();
       }},
      {"a trigger changed by hand and the summary made wrong, then opened",
       [&] {
         Close();
         // The new delete trigger does nothing, so the last DELETE goes unrecorded on top of the
         // false 99. Open must notice both the changed trigger and the wrong figures.
         Outside(kCustomerTableFile,
                 "DROP TRIGGER ostrel_totals_zakaznik_delete;"
                 "CREATE TRIGGER ostrel_totals_zakaznik_delete AFTER DELETE ON zakaznik BEGIN SELECT 1; END;"
                 "UPDATE ostrel_totals_zakaznik SET Rows = 99;"
                 "DELETE FROM zakaznik WHERE C_Konta = '901-1';");
         Open();
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    ExpectRight();
  }
}

// A reader that may not write (the status on an older build's folder) counts the rows when
// the summary is missing or not to be trusted, and never takes the wrong figure from it.
TEST_F(StatusFigures, WithoutATrustedSummaryTheRowsAreCounted) {
  {
    // The braces end the editor before Close destroys the accounts it works on.
    TCustomerEditor editor(accounts_->Customers());
    editor.New();
    editor.SetField("C_Konta", "1");
    editor.SetField("Konto", "40");
    editor.Ok("x");
  }
  Close();
  // The summary now says 5 while the only row holds 40, so the result shows which of the two was
  // read. Open is not called, as it would put the summary right.
  Outside(kCustomerTableFile, "DROP TRIGGER ostrel_totals_zakaznik_insert; UPDATE ostrel_totals_zakaznik SET Konto = 5;");
  const ostrel::StatusFigures without = ReadStatusFigures(dir_.Path(), 20, 5);
  EXPECT_EQ(without.customers, 1);
  EXPECT_EQ(without.customers_konto, 40);
  Outside(kCustomerTableFile, "DROP TABLE ostrel_totals_zakaznik;");
  EXPECT_EQ(ReadStatusFigures(dir_.Path(), 20, 5).customers_konto, 40);
  // A balance another program left as a text is counted apart, not summed.
  Outside(kCustomerTableFile, "INSERT INTO zakaznik (C_Konta, Konto) VALUES ('2', 'lots')");
  // The summary is built anew with the text balance already in the table: two rows, a sum of 40
  // and one odd balance.
  Open();
  const ostrel::StatusFigures f = ReadStatusFigures(dir_.Path(), 20, 5);
  EXPECT_EQ(f.customers, 2);
  EXPECT_EQ(f.customers_konto, 40);
  EXPECT_EQ(f.customers_odd, 1);
}

}  // namespace
}  // namespace ostrel::testing
