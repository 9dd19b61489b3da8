// The customers' and merchants' editors as the operator uses them: the HASH code rules, "Nový"
// and "Zrušit" with the pending flag, a change of tab, a balance a role changed while the
// record was shown, and a save the table refuses.
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QtTest/QTest>

#include <filesystem>
#include <fstream>

#include "app/account_audit.h"
#include "app/form.h"
#include "gui/record_tab.h"
#include "gui/window_fixture.h"
#include "platform/cp1250.h"
#include "records/account_edits.h"
#include "records/hash_code.h"
#include "file_size_limit.h"

namespace ostrel::testing {
namespace {

using ::testing::HasSubstr;

const TestCustomer kJan{"Jan", "Novák", "7001011234", "tajne", "1000-1", 5000};
const TestCustomer kEva{"Eva", "Malá", "7555051234", "heslo", "1000-2", 800};
const TestMerchant kShop{"Knihkupectví U Lípy", "12345678", "CZ12345678", "2000-1", 0};

class EditorWindow : public WindowFixture {
 protected:
  void SetUp() override {
    Open({}, {kJan, kEva}, {kShop});
    Window().PageControl()->setCurrentIndex(1);
  }
  gui::TRecordTab& Customers() { return *Window().Customers(); }
  gui::TRecordTab& Merchants() { return *Window().Merchants(); }

  void Type(gui::TRecordTab& tab, const std::string& field, const std::string& text) {
    QLineEdit* edit = field == "Heslo" ? tab.Password() : tab.Edit(field);
    ASSERT_NE(edit, nullptr) << field;
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    // Key presses as a keyboard gives them; a letter beyond ASCII comes as its text.
    for (QChar ch : QString::fromStdString(text)) {
      if (ch.unicode() < 128) {
        QTest::keyClick(edit, static_cast<char>(ch.unicode()));
      } else {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(edit, &press);
        QApplication::sendEvent(edit, &release);
      }
    }
  }
  void Click(gui::TRecordTab& tab, const char* button) {
    auto* b = tab.findChild<QPushButton*>(button);
    ASSERT_NE(b, nullptr) << button;
    QTest::mouseClick(b, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !tab.Busy(); }));
  }
  void SelectRow(gui::TRecordTab& tab, int row) {
    tab.GridView()->selectRow(row);
    ASSERT_TRUE(WaitFor([&] { return !tab.Busy(); }));
  }
  std::vector<TCustomer> Table() {
    std::vector<TCustomer> all;
    OnEngine([&](TForm1& f) { all = f.Accounts().AllCustomers(); });
    return all;
  }
  std::optional<TCustomer> ByAccount(const std::string& c_konta) {
    for (auto& c : Table()) {
      if (c.C_Konta == c_konta) return c;
    }
    return std::nullopt;
  }
  bool Pending() {
    bool pending = false;
    OnEngine([&](TForm1& f) { pending = f.State().CustomerInsertPending; });
    return pending;
  }
  std::string Shown(gui::TRecordTab& tab, const std::string& field) { return Utf8(tab.Edit(field)->text()); }
  // The account lines of the audit trail.
  std::vector<std::string> AuditLines() {
    std::ifstream in(Folder() + "/audit.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (line.find("[Accounts]") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }
};

// A save whose audit line cannot be written (the trail at the size limit, as a full disk
// leaves it) is not made and never shown saved: the box says nothing was saved and why, the
// table keeps the balance, and with room again the same OK goes through with its line.
TEST_F(EditorWindow, ASaveWhoseAuditLineCannotBeWrittenIsNotMade) {
  ASSERT_EQ(Shown(Customers(), "Konto"), "5000");
  const std::string trail = Folder() + "/audit.log";
  { std::ofstream(trail, std::ios::binary | std::ios::app) << std::string(1 << 20, '#') << "\n"; }
  const auto size = std::filesystem::file_size(trail);
  const std::size_t lines_before = AuditLines().size();
  Type(Customers(), "Konto", "5500");
  {
    FileSizeLimit full(size);
    Click(Customers(), "BitBtn1");
  }
  const std::string box = AcceptBox();
  EXPECT_THAT(box, HasSubstr("Nic nebylo uloženo"));
  EXPECT_THAT(box, HasSubstr("audit.log"));
  EXPECT_EQ(ByAccount("1000-1")->Konto, 5000);
  EXPECT_EQ(std::filesystem::file_size(trail), size);
  EXPECT_EQ(AuditLines().size(), lines_before);

  Click(Customers(), "BitBtn1");
  EXPECT_EQ(WindowFixture::VisibleBox(), nullptr) << AcceptBox();
  EXPECT_EQ(ByAccount("1000-1")->Konto, 5500);
  const std::vector<std::string> lines = AuditLines();
  ASSERT_EQ(lines.size(), lines_before + 1);
  EXPECT_THAT(lines.back(), HasSubstr(" in the window: customer set 1000-1: Konto '5000' -> '5500'"));
}

TEST_F(EditorWindow, HashCodesFollowTheRules) {
  ASSERT_EQ(Shown(Customers(), "Jmeno"), "Jan");  // the table opens on its first record
  const std::string jan_code = ByAccount("1000-1")->HASH;
  EXPECT_EQ(jan_code, CustomerHashCode("Jan", "Nov\xE1k", "7001011234", "tajne"));

  // An existing record saved with the password entry empty keeps its code.
  Type(Customers(), "Prijmeni", "Nováková");
  Click(Customers(), "BitBtn1");
  auto jan = ByAccount("1000-1");
  EXPECT_EQ(jan->Prijmeni, "Nov\xE1kov\xE1");
  EXPECT_EQ(jan->HASH, jan_code);

  // With the password typed again, a new code from the fields as they are now.
  Type(Customers(), "Heslo", "tajne");
  EXPECT_EQ(Utf8(Customers().Password()->displayText()), "*****");
  Click(Customers(), "BitBtn1");
  EXPECT_EQ(ByAccount("1000-1")->HASH, CustomerHashCode("Jan", "Nov\xE1kov\xE1", "7001011234", "tajne"));
  EXPECT_TRUE(Customers().Password()->text().isEmpty()) << "the password entry is cleared after OK";
  EXPECT_EQ(ByAccount("1000-1")->Heslo, "");

  struct NewCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> typed;
    std::string c_konta;
    std::string expected;
  };
  const NewCase cases[] = {
      // A new record always gets its code, the password included.
      {"new record", {{"Jmeno", "Petr"}, {"Prijmeni", "Svoboda"}, {"RC", "8001011234"}, {"Heslo", "abc"}},
       "1000-3", CustomerHashCode("Petr", "Svoboda", "8001011234", "abc")},
      // "ř" and "á" enter the key text as their single code page 1250 bytes.
      {"cp1250 letters", {{"Jmeno", "Jiří"}, {"Prijmeni", "Dvořák"}, {"RC", "6001011234"}},
       "1000-4", HashCodeOfKeyText("Ji\xF8\xED Dvo\xF8\xE1k 6001011234 ")},
      // Nothing typed but the account number: the code of three blanks.
      {"all empty", {}, "1000-5", HashCodeOfKeyText("   ")},
  };
  for (const NewCase& c : cases) {
    SCOPED_TRACE(c.name);
    Click(Customers(), "BitBtn3");
    EXPECT_TRUE(Customers().EnteringNew());
    EXPECT_TRUE(Pending());
    for (const auto& [field, text] : c.typed) Type(Customers(), field, text);
    Type(Customers(), "C_Konta", c.c_konta);
    Click(Customers(), "BitBtn1");
    EXPECT_FALSE(Pending());
    auto saved = ByAccount(c.c_konta);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->HASH, c.expected);
    EXPECT_EQ(saved->Heslo, "");
    EXPECT_FALSE(Customers().EnteringNew());
  }
  EXPECT_EQ(CustomerHashCode("", "", "", ""), HashCodeOfKeyText("   "));

  // Merchants: the code is made again on every save, from name, IČO and DIČ.
  Window().PageControl()->setCurrentIndex(2);
  Type(Merchants(), "Nazev", "Knihy Dvořák");
  Click(Merchants(), "BitBtn4");
  std::vector<TMerchant> merchants;
  OnEngine([&](TForm1& f) { merchants = f.Accounts().AllMerchants(); });
  ASSERT_EQ(merchants.size(), 1u);
  EXPECT_EQ(merchants[0].HASH, MerchantHashCode("Knihy Dvo\xF8\xE1k", "12345678", "CZ12345678"));
}

TEST_F(EditorWindow, CancelAfterNewTwiceLeavesTheTableAsItWas) {
  const auto before = Table();
  SelectRow(Customers(), 1);
  ASSERT_EQ(Shown(Customers(), "Jmeno"), "Eva");
  Click(Customers(), "BitBtn3");
  EXPECT_EQ(Shown(Customers(), "Jmeno"), "");
  Click(Customers(), "BitBtn2");
  EXPECT_FALSE(Customers().EnteringNew());
  EXPECT_EQ(Shown(Customers(), "Jmeno"), "Eva") << "back to the record that was current before";
  EXPECT_FALSE(Pending());
  Click(Customers(), "BitBtn2");  // a second time: nothing
  EXPECT_EQ(Shown(Customers(), "Jmeno"), "Eva");
  EXPECT_EQ(Table().size(), before.size());
  // Typed fields of a new record are dropped too.
  Click(Customers(), "BitBtn3");
  Type(Customers(), "Jmeno", "Nikdo");
  Type(Customers(), "C_Konta", "1000-9");
  Click(Customers(), "BitBtn2");
  EXPECT_EQ(Table().size(), before.size());
  EXPECT_FALSE(ByAccount("1000-9").has_value());
}

TEST_F(EditorWindow, ATabChangeEndsThePendingInsert) {
  const std::size_t before = Table().size();
  Click(Customers(), "BitBtn3");
  EXPECT_TRUE(Pending());
  Window().PageControl()->setCurrentIndex(0);
  Window().PageControl()->setCurrentIndex(1);
  EXPECT_FALSE(Pending());
  Type(Customers(), "Jmeno", "Karel");
  Type(Customers(), "C_Konta", "1000-7");
  Click(Customers(), "BitBtn2");  // "Zrušit" no longer discards the record being entered
  EXPECT_TRUE(Customers().EnteringNew());
  EXPECT_EQ(Shown(Customers(), "Jmeno"), "Karel");
  // The record is saved when the operator moves off it, as it stands.
  SelectRow(Customers(), 0);
  EXPECT_EQ(Table().size(), before + 1);
  auto karel = ByAccount("1000-7");
  ASSERT_TRUE(karel.has_value());
  EXPECT_EQ(karel->Jmeno, "Karel");
  EXPECT_EQ(karel->HASH, "") << "saved as it stands, without a code";
}

TEST_F(EditorWindow, ABalanceARoleChangedSurvivesTheSave) {
  ASSERT_EQ(Shown(Customers(), "Konto"), "5000");
  auto debit = [this](int amount) {
    OnEngine([amount](TForm1& f) {
      auto r = f.Accounts().Debit("1000-1", amount, "X", LocalDateTime::Now());
      ASSERT_EQ(r.Status, TDebitStatus::Applied);
    });
  };
  // Unchanged in the editor, the new balance shows at once.
  debit(100);
  ASSERT_TRUE(WaitFor([&] { return Shown(Customers(), "Konto") == "4900"; }));
  // The operator edits another field; a debit comes meanwhile; the save keeps the debit.
  Type(Customers(), "Telefon", "602 123 456");
  debit(300);
  ASSERT_TRUE(WaitFor([&] { return !Customers().Busy(); }));
  EXPECT_EQ(Shown(Customers(), "Konto"), "4900") << "what the operator edits stays as typed";
  Click(Customers(), "BitBtn1");
  auto jan = ByAccount("1000-1");
  EXPECT_EQ(jan->Konto, 4600);
  EXPECT_EQ(jan->Telefon, "602 123 456");
  EXPECT_EQ(Shown(Customers(), "Konto"), "4600");

  // A balance the operator changed too is refused, naming both values; nothing is saved and
  // the record stays in editing as typed.
  Type(Customers(), "Konto", "9999");
  Type(Customers(), "Obec", "Brno");
  debit(50);
  Click(Customers(), "BitBtn1");
  std::string box = AcceptBox();
  EXPECT_THAT(box, HasSubstr("4550"));
  EXPECT_THAT(box, HasSubstr("4600"));
  jan = ByAccount("1000-1");
  EXPECT_EQ(jan->Konto, 4550);
  EXPECT_EQ(jan->Obec, "");
  EXPECT_EQ(Shown(Customers(), "Konto"), "9999");
  EXPECT_EQ(Shown(Customers(), "Obec"), "Brno");
}

// A debit lands between showing the balance and saving a new one: the box says so in Czech
// (no text converted twice), the editor keeps the operator's value and shows the stored one
// beside it, and the next save of a value typed then goes through. Every change applied from
// the window is one line of the audit trail, as the command line's are; a refused one none.
TEST_F(EditorWindow, ARefusedBalanceShowsTheStoredOneAndTheNextSaveGoesThrough) {
  ASSERT_EQ(Shown(Customers(), "Konto"), "5000");
  const std::size_t lines_before = AuditLines().size();
  Type(Customers(), "Konto", "5500");
  OnEngine([](TForm1& f) {
    ASSERT_EQ(f.Accounts().Debit("1000-1", 300, "X", LocalDateTime::Now()).Status,
              TDebitStatus::Applied);
  });
  Click(Customers(), "BitBtn1");
  const std::string box = AcceptBox();
  EXPECT_THAT(
      box,
      HasSubstr("Účet zákazníka se od chvíle, kdy se v editoru zobrazil, změnil z 5000 na 4700"));
  EXPECT_THAT(box, HasSubstr("Nic nebylo uloženo"));
  EXPECT_EQ(box.find("\xC3\x83"), std::string::npos)
      << "UTF-8 converted a second time: " << box;  // "Ã"
  EXPECT_EQ(box.find("balance"), std::string::npos) << "English in a Czech window: " << box;
  EXPECT_EQ(ByAccount("1000-1")->Konto, 4700);
  EXPECT_EQ(Shown(Customers(), "Konto"), "5500") << "the operator's own value stays";
  ASSERT_TRUE(Customers().StoredNote()->isVisible());
  EXPECT_THAT(Utf8(Customers().StoredNote()->text()), HasSubstr("Účet: uloženo 4700, vaše 5500"));
  EXPECT_EQ(AuditLines().size(), lines_before) << "a refused save writes nothing";

  // The balance typed after the box, from the stored one, is saved.
  Type(Customers(), "Konto", "5400");
  Click(Customers(), "BitBtn1");
  EXPECT_EQ(WindowFixture::VisibleBox(), nullptr) << AcceptBox();
  EXPECT_EQ(ByAccount("1000-1")->Konto, 5400);
  EXPECT_EQ(Shown(Customers(), "Konto"), "5400");
  EXPECT_FALSE(Customers().StoredNote()->isVisible());

  // Still no lost update: a debit after the box and before the next save is refused again.
  Type(Customers(), "Konto", "6000");
  OnEngine([](TForm1& f) {
    ASSERT_EQ(f.Accounts().Debit("1000-1", 100, "X", LocalDateTime::Now()).Status,
              TDebitStatus::Applied);
  });
  Click(Customers(), "BitBtn1");
  EXPECT_THAT(AcceptBox(), HasSubstr("z 5400 na 5300"));
  EXPECT_EQ(ByAccount("1000-1")->Konto, 5300);

  // "Zrušit" on an existing record leaves the edit in place; OK saves it from the stored 5300.
  Click(Customers(), "BitBtn2");
  EXPECT_EQ(Shown(Customers(), "Konto"), "6000");
  EXPECT_EQ(ByAccount("1000-1")->Konto, 5300);
  Click(Customers(), "BitBtn1");
  EXPECT_EQ(WindowFixture::VisibleBox(), nullptr) << AcceptBox();
  EXPECT_EQ(ByAccount("1000-1")->Konto, 6000);

  // A customer added in the window, and a change saved by moving off the record.
  Click(Customers(), "BitBtn3");
  Type(Customers(), "Jmeno", "Karel");
  Type(Customers(), "C_Konta", "1000-7");
  Type(Customers(), "Heslo", "tajne7");
  Click(Customers(), "BitBtn1");
  ASSERT_TRUE(ByAccount("1000-7").has_value());
  Type(Customers(), "Telefon", "777 000 111");
  SelectRow(Customers(), 0);
  EXPECT_EQ(ByAccount("1000-7")->Telefon, "777 000 111");
  Click(Customers(), "BitBtn1");  // OK with nothing changed: nothing to log

  const std::vector<std::string> lines = AuditLines();
  ASSERT_EQ(lines.size(), lines_before + 4) << "one line a change applied";
  const std::string user = AuditUserName();
  EXPECT_THAT(lines[lines_before],
              HasSubstr("[Accounts] user " + user +
                        " in the window: customer set 1000-1: Konto '4700' -> '5400'"));
  EXPECT_THAT(lines[lines_before + 1], HasSubstr(": customer set 1000-1: Konto '5300' -> '6000'"));
  EXPECT_THAT(lines[lines_before + 2],
              HasSubstr(" in the window: customer add 1000-7: Jmeno - -> 'Karel'"));
  EXPECT_THAT(lines[lines_before + 2], HasSubstr("HASH changed"));
  EXPECT_THAT(lines[lines_before + 3],
              HasSubstr(": customer set 1000-7: Telefon '' -> '777 000 111'"));
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("tajne7"), std::string::npos) << "a password in the log: " << line;
    EXPECT_EQ(line.find(ByAccount("1000-7")->HASH), std::string::npos)
        << "a HASH code in the log: " << line;
  }
}

// Another program changes a text of the record shown: typed into the same field, the save is
// refused with both values beside each other and the next OK saves it; typed into another
// field, it is saved beside the other program's change.
TEST_F(EditorWindow, ATextChangedMeanwhileIsRefusedOnlyInTheFieldTyped) {
  auto elsewhere = [this](const std::string& obec) {
    OnEngine([&](TForm1& f) {
      std::unique_ptr<TAccountEdits> edits = MakeAccountEdits(f.Accounts(), true);
      edits->Change({f.Accounts().FindCustomerByAccount("1000-1")->Id, {{"Obec", obec}}, "", Secret("")},
                    THashRule::kKeep);
    });
  };
  ASSERT_EQ(Shown(Customers(), "C_Konta"), "1000-1");
  Type(Customers(), "Obec", "Praha");
  elsewhere("Plzeň");
  Click(Customers(), "BitBtn1");
  EXPECT_THAT(AcceptBox(), HasSubstr("na Plzeň"));
  EXPECT_EQ(ByAccount("1000-1")->Obec, Utf8ToCp1250("Plzeň"));
  ASSERT_TRUE(Customers().StoredNote()->isVisible());
  EXPECT_THAT(Utf8(Customers().StoredNote()->text()), HasSubstr("Obec: uloženo Plzeň, vaše Praha"));
  Click(Customers(), "BitBtn1");
  EXPECT_EQ(WindowFixture::VisibleBox(), nullptr) << AcceptBox();
  EXPECT_EQ(ByAccount("1000-1")->Obec, "Praha");

  Type(Customers(), "Telefon", "602 000 111");
  elsewhere("Brno");
  Click(Customers(), "BitBtn1");
  EXPECT_EQ(WindowFixture::VisibleBox(), nullptr) << AcceptBox();
  EXPECT_EQ(ByAccount("1000-1")->Telefon, "602 000 111");
  EXPECT_EQ(ByAccount("1000-1")->Obec, "Brno");
}

TEST_F(EditorWindow, ARefusedSaveIsShownAndTheRecordStaysInEditing) {
  Click(Customers(), "BitBtn3");
  Type(Customers(), "Jmeno", "Petr");
  Type(Customers(), "C_Konta", "1000-2");  // Eva's account number
  Type(Customers(), "Heslo", "abc");
  Click(Customers(), "BitBtn1");
  EXPECT_THAT(AcceptBox(), HasSubstr("1000-2"));
  EXPECT_TRUE(Customers().EnteringNew());
  EXPECT_EQ(Shown(Customers(), "Jmeno"), "Petr");
  EXPECT_EQ(Shown(Customers(), "C_Konta"), "1000-2");
  EXPECT_TRUE(Pending()) << "the pending flag stays as it was";
  EXPECT_EQ(Table().size(), 2u);
  // Corrected, it saves; the pane of the gateway got nothing of it.
  Type(Customers(), "C_Konta", "1000-8");
  Type(Customers(), "Heslo", "abc");
  Click(Customers(), "BitBtn1");
  EXPECT_EQ(WindowFixture::VisibleBox(), nullptr);
  ASSERT_TRUE(ByAccount("1000-8").has_value());
  EXPECT_EQ(ByAccount("1000-8")->HASH, CustomerHashCode("Petr", "", "", "abc"));
  for (const std::string& line : PaneLines(Role::kGateway)) EXPECT_EQ(line.find("1000-2"), std::string::npos);
}

// The grids' columns and the editors' edits follow the tables' fields (records/account_fields.h):
// every shown field a column in its order, an edit for each editable field and for no other,
// and a record entered in the editor shows each typed value in its field's column.
TEST_F(EditorWindow, GridsAndEditorsFollowTheTablesFields) {
  struct Tab {
    gui::TRecordTab& tab;
    Grid grid;
    int page;
    const char* ok;
    const char* nove;
  } tabs[] = {{Customers(), Grid::kCustomers, 1, "BitBtn1", "BitBtn3"},
              {Merchants(), Grid::kMerchants, 2, "BitBtn4", "BitBtn6"}};
  for (Tab& t : tabs) {
    SCOPED_TRACE(t.page);
    Window().PageControl()->setCurrentIndex(t.page);
    const std::span<const TAccountField> fields = AccountFields(t.grid);
    const std::vector<std::string> shown = GridFields(fields);
    std::vector<std::string> columns;
    for (const gui::GridColumn& c : t.tab.Model()->Columns()) columns.push_back(c.field);
    EXPECT_EQ(columns, shown);
    EXPECT_EQ(t.tab.Model()->Snapshot().fields, shown);
    for (const TAccountField& f : fields) {
      EXPECT_EQ(t.tab.Edit(f.Name) != nullptr, f.Editable) << f.Name;
    }

    Click(t.tab, t.nove);
    std::map<std::string, std::string> typed;
    for (const TAccountField& f : fields) {
      if (!f.Editable) continue;
      typed[f.Name] = f.Number ? std::string("4321") : std::string(f.Name) + "-x";
      Type(t.tab, f.Name, typed[f.Name]);
    }
    Click(t.tab, t.ok);
    ASSERT_EQ(WindowFixture::VisibleBox(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return t.tab.Model()->Snapshot().Row(t.tab.ShownId()) >= 0; }));
    const int row = t.tab.Model()->Snapshot().Row(t.tab.ShownId());
    QAbstractItemModel* model = t.tab.GridView()->model();
    for (std::size_t c = 0; c < shown.size(); ++c) {
      const std::string cell = Utf8(model->data(model->index(row, static_cast<int>(c))).toString());
      if (typed.contains(shown[c])) {
        EXPECT_EQ(cell, typed[shown[c]]) << shown[c];
      } else {
        EXPECT_EQ(cell.size(), 40u) << shown[c] << ": the HASH code";
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::testing
