// The rules of "OK", "Nový ..." and "Zrušit", without a window.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "platform/cp1250.h"
#include "records/hash_code.h"
#include "records_fixture.h"

namespace ostrel {
namespace {

using testing::RecordsFixture;

class RecordEditorTest : public ::testing::Test, public RecordsFixture {
 protected:
  TTable& Customers() { return Accounts().Customers(); }
  TCustomerEditor customers{Accounts().Customers()};
  TMerchantEditor merchants{Accounts().Merchants()};
};

TEST_F(RecordEditorTest, OkOnANewEmptyRecordHashesThreeBlanks) {
  customers.New();
  EXPECT_TRUE(customers.InsertPending());
  EXPECT_EQ(customers.Ok(""), HashCodeOfKeyText("   "));
  EXPECT_FALSE(customers.InsertPending());
  EXPECT_EQ(Customers().RecordCount(), 1);
  // OK on a table with no record at all starts one as well.
  merchants.Ok();
  EXPECT_EQ(Accounts().AllMerchants().at(0).HASH, HashCodeOfKeyText("  "));
}

TEST_F(RecordEditorTest, PasswordDecidesWhetherTheHashIsRecomputed) {
  std::string old = AddCustomer("Jan", "Novak", "1", "pw", "1001", 10);
  customers.Select(Accounts().FindCustomerByAccount("1001")->Id);
  customers.SetField("Prijmeni", "Novotny");
  EXPECT_EQ(customers.Ok(""), old);  // no password typed: kept
  customers.SetField("Obec", "Brno");
  std::string fresh = customers.Ok("pw");
  EXPECT_EQ(fresh, CustomerHashCode("Jan", "Novotny", "1", "pw"));
  EXPECT_EQ(Accounts().FindCustomerByHash(fresh)->Obec, "Brno");
  EXPECT_EQ(RawQuery("zakaznik.db", "SELECT count(*) FROM zakaznik WHERE Heslo <> ''"), "0");
}

TEST_F(RecordEditorTest, MerchantHashIsAlwaysRecomputed) {
  AddMerchant("Shop", "1", "2", "M1", 0);
  merchants.Select(Accounts().FindMerchantByAccount("M1")->Id);
  merchants.SetField("ICO", "9");
  EXPECT_EQ(merchants.Ok(), MerchantHashCode("Shop", "9", "2"));
}

TEST_F(RecordEditorTest, CancelDropsOnlyThePendingNewRecord) {
  AddCustomer("A", "B", "C", "D", "1", 10);
  std::int64_t existing = Customers().RecordId();
  customers.New();
  customers.Cancel();
  EXPECT_EQ(Customers().RecordCount(), 1);
  EXPECT_EQ(Customers().RecordId(), existing);  // back on the former record
  customers.Cancel();                           // a second time: nothing
  EXPECT_EQ(Customers().RecordCount(), 1);

  customers.New();
  customers.SetField("Jmeno", "typed");
  customers.Cancel();
  EXPECT_EQ(Customers().RecordCount(), 1);

  // Changes to an existing record are never undone by "Zrušit".
  customers.SetField("Obec", "Praha");
  customers.Cancel();
  customers.Select(existing);
  EXPECT_EQ(customers.Field("Obec"), "Praha");
}

TEST_F(RecordEditorTest, AfterATabChangeCancelDoesNothingAndMovingOffDecides) {
  AddCustomer("A", "B", "C", "D", "1", 10);
  std::int64_t existing = Customers().RecordId();
  customers.New();
  customers.TabChanged();
  customers.Cancel();
  EXPECT_EQ(Customers().State(), TDataSetState::dsInsert);  // still being entered
  customers.Select(existing);                                // unmodified: dropped
  EXPECT_EQ(Customers().RecordCount(), 1);

  customers.New();
  customers.SetField("Jmeno", "typed");
  customers.SetField("C_Konta", "2");
  customers.TabChanged();
  customers.Cancel();
  customers.Select(existing);  // modified: saved as it stands, without a HASH code
  EXPECT_EQ(Customers().RecordCount(), 2);
  EXPECT_EQ(Accounts().FindCustomerByAccount("2")->HASH, "");
  // New saves a modified record in editing as it stands.
  customers.SetField("Obec", "Ostrava");
  customers.New();
  customers.Cancel();
  EXPECT_EQ(Accounts().FindCustomerByAccount("1")->Obec, "Ostrava");
}

TEST_F(RecordEditorTest, SecondAccountNumberIsRefusedAndTheRecordStaysAsEntered) {
  AddCustomer("A", "B", "C", "D", "1001", 10);
  customers.New();
  customers.SetField("Jmeno", "X");
  customers.SetField("C_Konta", "1001");
  try {
    customers.Ok("pw");
    FAIL() << "saved";
  } catch (const EAccountTaken& e) {
    // The window's box, in Czech as the window is; the command line words it from the account.
    EXPECT_EQ(Cp1250ToUtf8(e.Message()), "Jiný zákazník již má číslo konta \"1001\"; záznam nebyl uložen.");
    EXPECT_EQ(e.Account(), "1001");
    EXPECT_TRUE(e.IsCustomer());
  }
  EXPECT_TRUE(customers.InsertPending());
  EXPECT_EQ(Customers().State(), TDataSetState::dsInsert);
  EXPECT_EQ(customers.Field("HASH"), CustomerHashCode("X", "", "", "pw"));
  customers.SetField("C_Konta", "1002");
  customers.Ok("pw");
  EXPECT_EQ(Customers().RecordCount(), 2);
}

TEST_F(RecordEditorTest, TextsCodePage1250CannotHoldAreRefused) {
  customers.New();
  EXPECT_THROW(customers.SetField("Prijmeni", "\xE6\x97\xA5"), EConvertError);  // a CJK character
  EXPECT_THROW(customers.SetField("Jmeno", "\xC3"), EConvertError);             // not UTF-8
  EXPECT_THROW(customers.Ok("\xE2\x82\xAC\xF0\x9F\x98\x80"), EConvertError);   // an emoji in the password
  customers.Cancel();
  EXPECT_EQ(Customers().RecordCount(), 0);
  EXPECT_THROW(customers.SetField("Konto", "12x"), EConvertError);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// Saves of a window's edit: only the changed fields are written; a balance changed since it
// was shown is refused when the edit changes it too; a refused save leaves the table as it was.
class RecordEditSaveTest : public ::testing::Test, public RecordsFixture {
 protected:
  TTable& Customers() { return Accounts().Customers(); }
  bool pending = false;  // where the server keeps it: the role state
  TCustomerEditor customers{Accounts().Customers(), &pending};

  std::int64_t Id(const std::string& c_konta) { return Accounts().FindCustomerByAccount(c_konta)->Id; }
  void Debit(const std::string& c_konta, int amount) {
    ASSERT_EQ(Accounts().Debit(c_konta, amount, "X", LocalDateTime::Now()).Status, TDebitStatus::Applied);
  }
};

TEST_F(RecordEditSaveTest, OnlyTheChangedFieldsAreWritten) {
  AddCustomer("Jan", "Novak", "1", "pw", "1001", 500);
  const std::int64_t id = Id("1001");
  customers.Select(id);  // shown with Konto 500
  Debit("1001", 120);    // a role's debit meanwhile, read by the table afresh
  customers.Save({id, {{"Telefon", "602"}}, "500", Secret("")});
  auto jan = Accounts().FindCustomerByAccount("1001");
  EXPECT_EQ(jan->Konto, 380);
  EXPECT_EQ(jan->Telefon, "602");
  EXPECT_EQ(jan->HASH, CustomerHashCode("Jan", "Novak", "1", "pw"));
  // The balance itself, when it is still the one shown.
  customers.Save({id, {{"Konto", "1000"}}, "380", Secret("")});
  EXPECT_EQ(Accounts().FindCustomerByAccount("1001")->Konto, 1000);
}

TEST_F(RecordEditSaveTest, AChangedBalanceIsRefusedNamingBothValues) {
  AddCustomer("Jan", "Novak", "1", "pw", "1001", 500);
  const std::int64_t id = Id("1001");
  Debit("1001", 120);
  try {
    customers.Save({id, {{"Konto", "900"}, {"Obec", "Brno"}}, "500", Secret("pw")});
    FAIL() << "the save went through";
  } catch (const EEditConflict& e) {
    EXPECT_NE(std::string(e.what()).find("380"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("500"), std::string::npos) << e.what();
    // The reason as a kind with its values, for the window to word.
    EXPECT_EQ(e.Reason(), EEditConflict::kChanged);
    EXPECT_EQ(e.Field(), "Konto");
    EXPECT_EQ(e.Shown(), "500");
    EXPECT_EQ(e.Stored(), "380");
  }
  auto jan = Accounts().FindCustomerByAccount("1001");
  EXPECT_EQ(jan->Konto, 380);
  EXPECT_EQ(jan->Obec, "");
  EXPECT_EQ(Customers().State(), TDataSetState::dsBrowse) << "nothing left in editing for a role to save";
}

TEST_F(RecordEditSaveTest, ANewRecordKeepsItsPendingFlagWhenRefused) {
  AddCustomer("Jan", "Novak", "1", "pw", "1001", 500);
  customers.New();
  EXPECT_TRUE(pending);
  try {
    customers.Save({0, {{"Jmeno", "Eva"}, {"C_Konta", "1001"}}, "", Secret("x")});
    FAIL() << "a second account 1001 was saved";
  } catch (const EDuplicateAccount& e) {
    EXPECT_EQ(e.Account(), "1001");
  }
  EXPECT_TRUE(pending);
  EXPECT_EQ(Customers().RecordCount(), 1);
  // A role's lookup meanwhile drops the unmodified insert; the save starts the record again.
  Accounts().FindCustomerByAccount("1001");
  customers.Save({0, {{"Jmeno", "Eva"}, {"C_Konta", "1002"}}, "", Secret("x")});
  EXPECT_FALSE(pending);
  EXPECT_EQ(Accounts().FindCustomerByAccount("1002")->HASH, CustomerHashCode("Eva", "", "", "x"));
  // A record that is gone is refused as well.
  Customers().GotoRecord(Id("1002"));
  Customers().Delete();
  try {
    customers.Save({Id("1001") + 1000, {{"Obec", "Brno"}}, "", Secret("")});
    FAIL() << "a record that is gone was saved";
  } catch (const EEditConflict& e) {
    EXPECT_EQ(e.Reason(), EEditConflict::kGone);
  }
}

// Typed in the window or given on the command line, a balance below zero is refused on every
// way into the table, and the record keeps what it had.
TEST_F(RecordEditSaveTest, ABalanceBelowZeroIsRefusedOnEveryWay) {
  AddCustomer("Jan", "Novak", "1", "pw", "1001", 500);
  const std::int64_t id = Id("1001");
  for (const char* konto : {"-5", "-1", "-2147483648"}) {
    SCOPED_TRACE(konto);
    EXPECT_THROW(customers.Save({id, {{"Konto", konto}}, "500", Secret("")}), ENegativeBalance);
    EXPECT_THROW(customers.SaveAsItStands({id, {{"Konto", konto}}, "500", Secret("")}), ENegativeBalance);
    customers.New();
    EXPECT_THROW(customers.Save({0, {{"C_Konta", "1002"}, {"Konto", konto}}, "", Secret("x")}), ENegativeBalance);
    customers.Cancel();
    customers.Select(id);
    EXPECT_THROW(customers.SetField("Konto", konto), ENegativeBalance);
    EXPECT_EQ(Customers().State(), TDataSetState::dsBrowse);
  }
  try {
    customers.Save({id, {{"Konto", "-5"}}, "500", Secret("")});
  } catch (const ENegativeBalance& e) {
    EXPECT_EQ(Cp1250ToUtf8(e.Message()), "Zůstatek (Účet) nesmí být záporný: -5; nic nebylo uloženo.");
  }
  EXPECT_EQ(Accounts().FindCustomerByAccount("1001")->Konto, 500);
  EXPECT_FALSE(Accounts().FindCustomerByAccount("1002"));
  customers.Save({id, {{"Konto", "0"}}, "500", Secret("")});
  EXPECT_EQ(Accounts().FindCustomerByAccount("1001")->Konto, 0);
}

TEST_F(RecordEditSaveTest, MovingOffSavesAModifiedRecordAsItStands) {
  AddCustomer("Jan", "Novak", "1", "pw", "1001", 500);
  const std::string code = Accounts().FindCustomerByAccount("1001")->HASH;
  customers.SaveAsItStands({Id("1001"), {{"Prijmeni", "Novotny"}}, "500", Secret("")});
  EXPECT_EQ(Accounts().FindCustomerByAccount("1001")->Prijmeni, "Novotny");
  EXPECT_EQ(Accounts().FindCustomerByAccount("1001")->HASH, code) << "no new code when moving off";
  customers.New();
  customers.SaveAsItStands({0, {}, "", Secret("")});  // an unmodified new record is dropped
  EXPECT_EQ(Customers().RecordCount(), 1);
  EXPECT_TRUE(pending) << "the flag stays until OK, Zrušit or a change of tab";
}

}  // namespace
}  // namespace ostrel
