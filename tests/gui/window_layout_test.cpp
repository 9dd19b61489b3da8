// The window as laid out: captions, names, sizes, fonts, tab order, the log tab's sizing, the
// role switches and "Vymaž okna", and a start-up that fails part way.
#include <QAction>
#include <QCheckBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QtTest/QTest>
#include <fstream>

#include "app/form.h"
#include "gui/log_tab.h"
#include "gui/record_tab.h"
#include "gui/settings_tab.h"
#include "gui/window_fixture.h"

namespace ostrel::testing {
namespace {

using ::testing::ElementsAre;

// Each test gets a fresh server and a settled window on empty tables, with no pauses and the
// gateway switched on.
class WindowLayout : public WindowFixture {
 protected:
  void SetUp() override { Open(); }

  // The next widget that the Tab key reaches.
  static QWidget* NextByTab(QWidget* w) {
    // The focus chain is a ring that also holds widgets which take no focus, such as labels. Those
    // are passed over, and the walk ends when it is back at the start, giving null if nothing else
    // accepts Tab.
    for (QWidget* n = w->nextInFocusChain(); n && n != w; n = n->nextInFocusChain()) {
      if (n->focusPolicy() & Qt::TabFocus) return n;
    }
    return nullptr;
  }

  // Searches the whole window by type and object name. A function that returns a value cannot use
  // ASSERT, so a missing widget is only recorded here and the caller must check the pointer before
  // using it.
  template <class T>
  T* Named(const char* name) {
    T* found = Window().findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
};

TEST_F(WindowLayout, CaptionSizeMenuAndStatusBar) {
  gui::TMainWindow& w = Window();
  EXPECT_EQ(Utf8(w.windowTitle()), "Program Ostrel");
  EXPECT_EQ(w.objectName(), "Form1");
  EXPECT_EQ(w.size(), QSize(552, 476));
  // Centred on the screen.
  QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // Centres are whole pixels and round down: a window 552 wide at x 124 ends at 675, and its
  // centre is 399, not 399.5. One pixel of difference is therefore allowed.
  EXPECT_LE(std::abs(w.geometry().center().x() - screen.center().x()), 1);
  EXPECT_LE(std::abs(w.geometry().center().y() - screen.center().y()), 1);
  // pixelSize gives -1 for a font set in points, so this also checks that the size is given in
  // pixels.
  EXPECT_EQ(w.font().pixelSize(), 11);
  // QFontInfo describes the font really found on the machine, not the one asked for.
  EXPECT_FALSE(QFontInfo(w.font()).fixedPitch());

  // Each item with its Alt mnemonic; "Konec" also on Ctrl+Q.
  QList<QAction*> top = w.menuBar()->actions();
  // The count must hold before the items are taken by index.
  ASSERT_EQ(top.size(), 3);
  EXPECT_EQ(Utf8(top[0]->text()), "&Soubor");
  ASSERT_NE(top[0]->menu(), nullptr);
  EXPECT_EQ(top[0]->menu()->objectName(), "Soubor1");
  ASSERT_EQ(top[0]->menu()->actions().size(), 1);
  EXPECT_EQ(Utf8(top[0]->menu()->actions()[0]->text()), "&Konec");
  EXPECT_EQ(top[0]->menu()->actions()[0]->objectName(), "Konec1");
  EXPECT_EQ(top[0]->menu()->actions()[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  EXPECT_EQ(Utf8(top[1]->text()), "&Vymaž okna");
  EXPECT_EQ(top[1]->objectName(), "ClearMemos1");
  EXPECT_EQ(top[1]->menu(), nullptr);  // a top-level item with no submenu
  EXPECT_EQ(Utf8(top[2]->text()), "&O programu");
  EXPECT_EQ(top[2]->objectName(), "About1");
  EXPECT_EQ(top[2]->menu(), nullptr);

  QStatusBar* status = Named<QStatusBar>("StatusBar1");
  ASSERT_NE(status, nullptr);
  // The credit is a label inside the bar, separate from currentMessage, where the stop puts its
  // text.
  QLabel* credit = status->findChild<QLabel*>("StatusPanel1");
  ASSERT_NE(credit, nullptr);
  EXPECT_THAT(Utf8(credit->text()), ::testing::HasSubstr("Program Ostrel"));
}

TEST_F(WindowLayout, TabsInOrderWithTheirCaptionsAndTheFirstActive) {
  QTabWidget* tabs = Named<QTabWidget>("PageControl1");
  ASSERT_NE(tabs, nullptr);
  // Fatal, because widget(i) is null for a tab that does not exist.
  ASSERT_EQ(tabs->count(), 4);
  const char* names[4] = {"TabSheet1", "TabSheet2", "TabSheet3", "TabSheet4"};
  const char* captions[4] = {"Informace o procesu", "Nastavení zákazníků", "Nastavení obchodníků",
                             "Nastavení procesů"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(tabs->widget(i)->objectName(), names[i]);
    EXPECT_EQ(Utf8(tabs->tabText(i)), captions[i]);
  }
  EXPECT_EQ(tabs->currentIndex(), 0);
}

TEST_F(WindowLayout, LogPanesInTheirBoxes) {
  struct Case {
    Role role;
    const char* box;
    const char* caption;
    const char* pane;
  };
  // The spaces around the captions are part of what is compared; the Acquirer's has none at its
  // end.
  const Case cases[] = {{Role::kIssuer, "GroupBox1", " Banka zákazníka - Issuer ", "Memo1"},
                        {Role::kAcquirer, "GroupBox2", " Banka obchodníka - Acquirer", "Memo2"},
                        {Role::kGateway, "GroupBox7", " Platební brána - Payment gateway ", "Memo3"}};
  for (const Case& c : cases) {
    QGroupBox* box = Named<QGroupBox>(c.box);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(Utf8(box->title()), c.caption);
    auto* pane = box->findChild<QPlainTextEdit*>(c.pane);
    ASSERT_NE(pane, nullptr) << c.pane;
    // Ties the object name to the role: the widget found by name must be the one the log tab hands
    // out for it.
    EXPECT_EQ(pane, Window().LogTab()->Pane(c.role));
    EXPECT_TRUE(pane->isReadOnly());
    EXPECT_EQ(pane->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(pane->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(pane->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(pane->font().pixelSize(), 11);
    EXPECT_TRUE(QFontInfo(pane->font()).fixedPitch()) << QFontInfo(pane->font()).family().toStdString();
    // Beyond this count the pane drops its oldest lines.
    EXPECT_EQ(pane->maximumBlockCount(), 10000);
    // The key announcement, line by line; the private key appears nowhere.
    std::vector<std::string> lines = PaneLines(c.role);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[2], "Generuji veřejný a privátní klíč ...");
    EXPECT_EQ(lines[3], "   Veřejný klíč:");
    EXPECT_EQ(lines[4].substr(0, 3), "   ");
    // The measured time differs from run to run, so only the start of the line is compared; rfind
    // from position 0 tests a prefix.
    EXPECT_EQ(lines[5].rfind("   Hotovo , doba generování: ", 0), 0u);
  }
}

TEST_F(WindowLayout, LogTabSizesItsBoxesByThirds) {
  gui::TLogTab* tab = Window().LogTab();
  struct Case {
    int height, top, middle, bottom;
  };
  // The top and bottom boxes take height / 3 rounded down, and the middle one takes the rest. For
  // 302 that is 100, 100 and 102, so the last box starts at 202 and no pixel is left uncovered.
  for (const Case& c : {Case{300, 100, 100, 100}, Case{301, 100, 101, 100}, Case{302, 100, 102, 100},
                        Case{90, 30, 30, 30}}) {
    tab->resize(500, c.height);
    EXPECT_EQ(tab->Box(Role::kIssuer)->geometry(), QRect(0, 0, 500, c.top)) << c.height;
    EXPECT_EQ(tab->Box(Role::kAcquirer)->geometry(), QRect(0, c.top, 500, c.middle)) << c.height;
    EXPECT_EQ(tab->Box(Role::kGateway)->geometry(), QRect(0, c.height - c.bottom, 500, c.bottom)) << c.height;
  }
  // Through the window itself: the tab follows the window's size.
  Window().resize(552, 476 + 40);
  // Lets the window's pending layout work run before the boxes are measured.
  QTest::qWait(0);
  // The tab's height depends on the menu, the tab bar and the status bar, so the expected third is
  // worked out from the tab itself.
  EXPECT_EQ(tab->Box(Role::kIssuer)->height(), tab->height() / 3);
  EXPECT_EQ(tab->Box(Role::kGateway)->height(), tab->height() / 3);
}

TEST_F(WindowLayout, SettingsTabShowsTheAddressesAndSwitches) {
  gui::TSettingsTab* s = Window().SettingsTab();
  QGroupBox* box = Named<QGroupBox>("GroupBox8");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(Utf8(box->title()), " Nastavení ");
  struct Case {
    const char* label;
    const char* caption;
    const char* edit;
  };
  for (const Case& c : {Case{"Label11", "URL Platební brány", "Edit1"}, Case{"Label23", "URL Banky zákazníka", "Edit2"},
                        Case{"Label24", "URL Banky obchodníka", "Edit3"}}) {
    QLabel* label = Named<QLabel>(c.label);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(Utf8(label->text()), c.caption);
    QLineEdit* edit = Named<QLineEdit>(c.edit);
    ASSERT_NE(edit, nullptr);
    // The buddy link is what lets a label's mnemonic lead to its edit.
    EXPECT_EQ(label->buddy(), edit);
    EXPECT_EQ(Utf8(edit->text()), e2e::TestAddress(1));
  }
  const char* switches[3] = {"Banka zákazníka zapnuta", "Banka obchodníka zapnuta", "Platební brána zapnuta"};
  // The check boxes are numbered from 1, as their object names are, and the captions from 0.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(s->CheckBox(i)->objectName(), QStringLiteral("CheckBox%1").arg(i));
    EXPECT_EQ(Utf8(s->CheckBox(i)->text()), switches[i - 1]);
    EXPECT_TRUE(s->CheckBox(i)->isChecked());
  }
  // An edited address reaches the form, as the listeners read it on every datagram.
  s->Edit(1)->clear();
  // The field was emptied first, since typed keys are added to the text already there.
  QTest::keyClicks(s->Edit(1), "127.0.0.2");
  std::string edit1;
  // Reads the form's copy on the engine's thread, not the edit's own text, so the check shows that
  // the change has crossed over.
  OnEngine([&](TForm1& f) { edit1 = f.Edit1; });
  EXPECT_EQ(edit1, "127.0.0.2");
}

TEST_F(WindowLayout, EditorsGridsAndTabOrder) {
  struct Tab {
    gui::TRecordTab* tab;
    const char* editor_box;
    const char* editor_caption;
    const char* grid_box;
    const char* grid;
    // Listed in the order of the Tab key, which is not the order of the numbers: DBEdit10 comes
    // before DBEdit9. The checks on position also depend on it.
    std::vector<std::pair<const char*, const char*>> labels;  // label, edit
    std::vector<const char*> buttons;
    // A width of -1 is not compared here. TheGridsShowTheirCodesWhole measures those columns for
    // the merchants.
    std::vector<std::pair<std::string, int>> columns;  // title, width
  };
  const Tab tabs[] = {
      {Window().Customers(), "GroupBox3", " Zákazník ", "GroupBox4", "DBGrid1",
       {{"Jméno", "DBEdit1"}, {"Příjmení", "DBEdit2"}, {"Ulice", "DBEdit3"}, {"Obec", "DBEdit4"},
        {"PSČ", "DBEdit5"}, {"Rodné číslo", "DBEdit6"}, {"Telefon", "DBEdit7"}, {"Číslo konta", "DBEdit8"},
        {"Účet", "DBEdit10"}, {"Heslo", "DBEdit9"}},
       {"BitBtn1", "BitBtn2", "BitBtn3"},
       {{"Jméno", 50}, {"Příjmení", 80}, {"Rodné číslo", 80}, {"Číslo konta", 115}, {"Účet", 130},
        {"Ulice", 100}, {"Obec", 100}, {"PSČ", 50}, {"Telefon", 70}, {"HASH", -1}}},
      {Window().Merchants(), "GroupBox5", " Obchodník ", "GroupBox6", "DBGrid2",
       {{"Název", "DBEdit11"}, {"Číslo konta", "DBEdit12"}, {"Účet", "DBEdit13"}, {"IČO", "DBEdit19"},
        {"DIČ", "DBEdit20"}, {"Ulice", "DBEdit14"}, {"Obec", "DBEdit15"}, {"PSČ", "DBEdit16"},
        {"Telefon", "DBEdit17"}, {"Fax", "DBEdit18"}},
       {"BitBtn4", "BitBtn5", "BitBtn6"},
       {{"Název obchodníka", 150}, {"IČO", -1}, {"DIČ", -1}, {"Číslo konta", 115}, {"Účet", 130},
        {"Ulice", 100}, {"Obec", 100}, {"PSČ", 50}, {"Telefon", 70}, {"Fax", 70}, {"HASH", -1}}},
  };
  // The first index is the tab, counted by t, and the second the button.
  const char* button_texts[2][3] = {{"OK", "Zrušit", "Nový zákazník"}, {"OK", "Zrušit", "Nový obchodník"}};
  int t = 0;
  for (const Tab& tab : tabs) {
    QGroupBox* editor = tab.tab->findChild<QGroupBox*>(tab.editor_box);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(Utf8(editor->title()), tab.editor_caption);
    EXPECT_EQ(editor->height(), 153);
    QGroupBox* grid_box = tab.tab->findChild<QGroupBox*>(tab.grid_box);
    ASSERT_NE(grid_box, nullptr);
    EXPECT_EQ(Utf8(grid_box->title()), " Databáze ");
    // Labels beside their edits; the first five in the left column, the rest in the middle.
    QWidget* previous = nullptr;
    // Entries 0 to 4 must each lie below the one before. Entry 5 starts the middle column, so it
    // must lie further right and its height is not compared; from entry 6 on the edits go down
    // again.
    for (std::size_t i = 0; i < tab.labels.size(); ++i) {
      auto* edit = editor->findChild<QLineEdit*>(tab.labels[i].second);
      ASSERT_NE(edit, nullptr) << tab.labels[i].second;
      // A label is named after its edit, for example LabelDBEdit1.
      auto* label = editor->findChild<QLabel*>(QStringLiteral("Label") + tab.labels[i].second);
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(Utf8(label->text()), tab.labels[i].first);
      EXPECT_EQ(label->buddy(), edit);
      // Strictly less, so the label and the edit do not share even one pixel column.
      EXPECT_LT(label->geometry().right(), edit->geometry().left());
      if (i > 0 && i != 5) {
        EXPECT_GT(edit->y(), previous->y()) << tab.labels[i].second;
      }
      if (i == 5) {
        EXPECT_GT(edit->x(), previous->x());
      }
      // The first edit has nothing before it to compare with.
      if (previous) {
        EXPECT_EQ(NextByTab(previous), edit) << "tab order before " << tab.labels[i].second;
      }
      previous = edit;
    }
    // Here previous is still the last edit, so the first pass checks that Tab goes from the last
    // field to "OK" and that the button stands to the right of that field.
    for (int b = 0; b < 3; ++b) {
      auto* button = editor->findChild<QPushButton*>(tab.buttons[static_cast<std::size_t>(b)]);
      ASSERT_NE(button, nullptr);
      EXPECT_EQ(Utf8(button->text()), button_texts[t][b]);
      if (b == 0) {
        EXPECT_GT(button->x(), previous->x());
      }
      EXPECT_EQ(NextByTab(previous), button);
      previous = button;
    }
    QTableView* grid = tab.tab->findChild<QTableView*>(tab.grid);
    ASSERT_NE(grid, nullptr);
    // The titles and widths below are read by column index, so the count must match first.
    ASSERT_EQ(grid->model()->columnCount(), static_cast<int>(tab.columns.size()));
    for (std::size_t c = 0; c < tab.columns.size(); ++c) {
      int column = static_cast<int>(c);
      EXPECT_EQ(Utf8(grid->model()->headerData(column, Qt::Horizontal).toString()), tab.columns[c].first);
      if (tab.columns[c].second > 0) {
        EXPECT_EQ(grid->columnWidth(column), tab.columns[c].second);
      }
      // The password must not appear as a column in either grid.
      EXPECT_NE(tab.columns[c].first, "Heslo");
    }
    // The records are in a fixed-pitch font, the column titles above them in a proportional one.
    EXPECT_TRUE(QFontInfo(grid->font()).fixedPitch());
    EXPECT_EQ(grid->font().pixelSize(), 11);
    EXPECT_FALSE(QFontInfo(grid->horizontalHeader()->font()).fixedPitch());
    ++t;
  }
  // The password entry shows "*" for each character and starts empty.
  QLineEdit* password = Window().Customers()->Password();
  EXPECT_EQ(password->objectName(), "DBEdit9");
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  // The widget is passed along because a style may answer differently for a particular widget.
  EXPECT_EQ(password->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, password), '*');
  EXPECT_TRUE(password->text().isEmpty());
}

TEST_F(WindowLayout, SwitchesGreyThePanesAndKeepTheirText) {
  gui::TSettingsTab* s = Window().SettingsTab();
  for (Role role : {Role::kIssuer, Role::kAcquirer, Role::kGateway}) {
    // Role values count from 0 and the check boxes from 1: the Issuer has CheckBox 1.
    QCheckBox* box = s->CheckBox(static_cast<int>(role) + 1);
    QPlainTextEdit* pane = Window().LogTab()->Pane(role);
    const QString before = pane->toPlainText();
    // click goes through the same signals as the user's mouse, which setChecked would do only in
    // part.
    box->click();
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(pane->isEnabled());
    EXPECT_EQ(pane->toPlainText(), before);
    // Starts at the opposite of what is expected, so the check fails if the engine never ran the
    // work. For the second reading the variable is already false.
    bool on = true;
    OnEngine([&](TForm1& f) { on = f.RoleOn(role); });
    EXPECT_FALSE(on);
    box->click();
    EXPECT_TRUE(pane->isEnabled());
    // Switching a role off and on again must not add or lose a line.
    EXPECT_EQ(pane->toPlainText(), before);
    OnEngine([&](TForm1& f) { on = f.RoleOn(role); });
    EXPECT_TRUE(on);
  }
}

TEST_F(WindowLayout, ClearingThePanesLeavesEachItsPublicKey) {
  std::string keys[3];
  OnEngine([&](TForm1& f) {
    // Taken from the engine before the clearing, and converted so that it can be compared with
    // PaneLines.
    keys[0] = Cp1250ToUtf8(f.Memo1.Lines()[4]);
    keys[1] = Cp1250ToUtf8(f.Memo2.Lines()[4]);
    keys[2] = Cp1250ToUtf8(f.Memo3.Lines()[4]);
  });
  Window().ClearAction()->trigger();
  // The panes are compared only when they show what the engine holds after the clearing.
  Settle();
  for (Role role : {Role::kIssuer, Role::kAcquirer, Role::kGateway}) {
    // ElementsAre takes the whole list in order: exactly two lines, with no blank line before
    // them.
    EXPECT_THAT(PaneLines(role), ElementsAre("   Veřejný klíč:", keys[static_cast<int>(role)]));
  }
}

// "O programu": a box captioned with the application title, naming the program and version.
TEST_F(WindowLayout, OProgramuShowsTheApplicationTitleAndVersion) {
  Window().AboutAction()->trigger();
  // The action has to return while the box is still open; if it waited for the box to close, the
  // test could never get here to accept it.
  ASSERT_TRUE(WaitFor([] { return VisibleBox() != nullptr; }));
  EXPECT_EQ(VisibleBox()->objectName(), "AboutBox");
  const std::string text = AcceptBox();  // checks the caption "Program Ostrel - Dilomová práce"
  // The version as the status bar names it: "Program Ostrel 0.1.0 — ...".
  const std::string credit = Utf8(Window().statusBar()->findChild<QLabel*>("StatusPanel1")->text());
  // The part before the dash, such as "Program Ostrel 0.1.0", is what both places must share, so
  // the test needs no change when the version does.
  EXPECT_THAT(text, ::testing::HasSubstr(credit.substr(0, credit.find(" —"))));
  // The box also tells the user the shortcut for ending the program.
  EXPECT_THAT(text, ::testing::HasSubstr("Ctrl+Q"));
}

// Ctrl+Q is "Konec", the same stop.
TEST_F(WindowLayout, CtrlQEndsAsKonecDoes) {
  // The key is handled before keyClick returns, so the stop can be checked on the next line
  // without waiting.
  QTest::keyClick(&Window(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_TRUE(Run().Stopping());
  // Waiting here also lets the stop finish before the teardown begins.
  ASSERT_TRUE(WaitFor([&] { return Run().Settled(); }));
  EXPECT_FALSE(Window().isVisible());
}

// The codes in the merchants' grid are shown whole: a twelve-character DIČ, an IČO, a HASH code.
TEST_F(WindowLayout, TheGridsShowTheirCodesWhole) {
  QTableView* grid = Window().Merchants()->GridView();
  // Measured with the grid's own font, whatever family the machine supplied for it.
  const QFontMetrics mono(grid->font());
  // The fixture added no merchants, so the widths must be right without any record to measure.
  const GridSnapshot& s = Window().Merchants()->Model()->Snapshot();
  for (const char* field : {"ICO", "DIC", "HASH"}) {
    // Found by field name, so the test does not depend on the order of the columns.
    const int column = s.Column(field);
    ASSERT_GE(column, 0) << field;
    const int chars = std::string(field) == "HASH" ? 40 : std::string(field) == "DIC" ? 12 : 8;
    // In a fixed-pitch font a row of zeros is as wide as a code of the same length. For the DIC
    // that is twelve times one character's width, plus 6 pixels.
    EXPECT_GE(grid->columnWidth(column),
              mono.horizontalAdvance(QString(chars, QLatin1Char('0'))) + 6)
        << field;
  }
}

// Idle, "Konec" ends at once: the window says it is stopping, disabled, and closes as soon as
// the server has settled (nothing was under way). The stop in the middle of a purchase is in
// stop_window_test.cpp.
TEST_F(WindowLayout, KonecClosesTheWindow) {
  Window().EndAction()->trigger();
  // No event has been handled since the trigger, so these checks see the window before the
  // server's settling can reach it.
  EXPECT_TRUE(Run().Stopping());
  EXPECT_TRUE(Window().isVisible()) << "the window stays until the server has settled";
  EXPECT_FALSE(Window().isEnabled());
  EXPECT_THAT(Utf8(Window().statusBar()->currentMessage()), ::testing::HasSubstr("ukončuje"));
  ASSERT_TRUE(WaitFor([&] { return Run().Settled(); }));
  // There is no second wait: once the run counts as settled, the window must already be closed.
  EXPECT_FALSE(Window().isVisible());
}

// A step of the start-up that fails: its message in a box captioned with the application
// title, and the window still opens with what was done before it.
class FailedStart : public WindowFixture {};

// The tests of this fixture call Open themselves, because the folder has to be spoiled before the
// server starts.
TEST_F(FailedStart, TablesThatCannotOpenLeaveTheWindowWithoutAddressesOrKeys) {
  WindowSetup setup;
  setup.prepare_folder = [](const std::string& folder) {
    // All three there (one missing or empty is refused before the window), none a table file.
    for (const char* name : {"zakaznik.db", "obchod.DB", "platbyz.db"}) {
      // The temporary stream closes at the end of the statement, so the text is on disk before the
      // server opens the file.
      std::ofstream(folder + "/" + name) << "this is not a table file, and it stays as it is\n";
    }
  };
  Open(setup);
  // Checked before the box, so a start that wrongly succeeded is reported as that and not as a
  // missing message.
  ASSERT_TRUE(Failure().has_value());
  EXPECT_THAT(AcceptBox(), ::testing::HasSubstr("zakaznik.db"));
  EXPECT_TRUE(Window().isVisible());
  // The start stopped at the tables, before any address was put into the form.
  for (int n = 1; n <= 3; ++n) EXPECT_TRUE(Window().SettingsTab()->Edit(n)->text().isEmpty());
  // An empty pane means that no key was announced for the role.
  for (Role role : {Role::kIssuer, Role::kAcquirer, Role::kGateway}) EXPECT_TRUE(PaneLines(role).empty());
  EXPECT_EQ(Window().Customers()->Model()->rowCount(), 0);
  // The program goes on: an action on the missing tables is refused in a box, too.
  Window().Customers()->BitBtnNewClick();
  EXPECT_THAT(AcceptBox(), ::testing::HasSubstr("Tabulky účtů nejsou otevřené"));
}

TEST_F(FailedStart, AKeyPairThatDoesNotMatchIsNamedAndTheTablesStillServe) {
  WindowSetup setup;
  setup.prepare_folder = [](const std::string& folder) {
    // The Issuer's public key replaced by the Acquirer's.
    std::ifstream in(folder + "/ostrel.ini");
    // The extra parentheses keep the line from being read as the declaration of a function.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Gives the position and length of a setting's value, from after the equals sign to the end of
    // the line. With "AcquirerPublicKey=AB" at the start of the text that is position 18 and
    // length 2. The name must be present, as it is in the settings Open writes.
    auto value = [&](const std::string& name) {
      std::size_t at = text.find(name + "=") + name.size() + 1;
      return std::make_pair(at, text.find('\n', at) - at);
    };
    auto [from, length] = value("AcquirerPublicKey");
    // A copy, because the text is about to change and positions found before the change may no
    // longer hold.
    std::string acquirer = text.substr(from, length);
    auto [to, old_length] = value("IssuerPublicKey");
    // The two keys may differ in length, so the old value's length says how much is taken out.
    text.replace(to, old_length, acquirer);
    // Writing over the existing file keeps the permissions that Open gave it just before.
    std::ofstream(folder + "/ostrel.ini") << text;
  };
  // The customer is added although the start fails, because this failure comes at kFormCreate. At
  // an earlier step Open would skip the accounts and the table would stay empty.
  Open(setup, {{"Jan", "Novák", "7001011234", "tajne", "1000-1", 5000}});
  ASSERT_TRUE(Failure().has_value());
  std::string box = AcceptBox();
  EXPECT_THAT(box, ::testing::HasSubstr("Issuer"));
  // The message must name the setting at fault, so that the operator knows which line to correct.
  EXPECT_THAT(box, ::testing::HasSubstr("IssuerPublicKey"));
  // What was done before the check stays: the tables and the addresses; no key was installed.
  EXPECT_EQ(Utf8(Window().SettingsTab()->Edit(1)->text()), e2e::TestAddress(1));
  // The Acquirer's and the gateway's own pairs do match, yet they are not announced either: one
  // bad pair holds back all three.
  for (Role role : {Role::kIssuer, Role::kAcquirer, Role::kGateway}) EXPECT_TRUE(PaneLines(role).empty());
  EXPECT_EQ(Window().Customers()->Model()->rowCount(), 1);
  // The editor shows the first record without a click in the grid.
  EXPECT_EQ(Utf8(Window().Customers()->Edit("Jmeno")->text()), "Jan");
}

}  // namespace
}  // namespace ostrel::testing
