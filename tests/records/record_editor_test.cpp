// The rules of "OK", "Nový ..." and "Zrušit", without a window.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "platform/db_error.h"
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
  } catch (const EDatabaseError& e) {
    EXPECT_NE(e.Message().find("account number \"1001\""), std::string::npos) << e.Message();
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
