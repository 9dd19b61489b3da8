// The customers' and the merchants' fields (records/account_fields.h) as the one source: the
// tables' definitions are made of them, every field reads back by its name into the record the
// grids and listings are made from, the grid's columns are the shown fields each once, and an
// editor's save takes only the fields marked editable.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "core/errors.h"
#include "records/account_fields.h"
#include "records_fixture.h"

namespace ostrel {
namespace {

using testing::RecordsFixture;

class AccountFieldsTest : public ::testing::Test, public RecordsFixture {
 protected:
  struct Table {
    const char* name;
    std::span<const TAccountField> fields;
    const TTableDef& def;
    TTable& table;
    // The one record's field by its name, read as the grids and listings read it.
    std::function<std::string(const std::string&)> read;
    std::function<std::unique_ptr<TRecordEditor>()> editor;
  };
  std::vector<Table> Tables() {
    return {
        {"customers", CustomerFields(), CustomerTableDef(), Accounts().Customers(),
         [this](const std::string& f) { return FieldText(Accounts().AllCustomers().at(0), f); },
         [this] { return std::make_unique<TCustomerEditor>(Accounts().Customers()); }},
        {"merchants", MerchantFields(), MerchantTableDef(), Accounts().Merchants(),
         [this](const std::string& f) { return FieldText(Accounts().AllMerchants().at(0), f); },
         [this] { return std::make_unique<TMerchantEditor>(Accounts().Merchants()); }},
    };
  }
  // A text of its own for each field: "<field>-<n>", a number for Konto.
  static std::string ValueOf(const TAccountField& f, int n) {
    return f.Number ? std::to_string(100 + n) : std::string(f.Name) + "-" + std::to_string(n);
  }
};

TEST_F(AccountFieldsTest, TheTableDefinitionIsMadeOfTheFieldsInTheirOrder) {
  for (const Table& t : Tables()) {
    SCOPED_TRACE(t.name);
    ASSERT_EQ(t.def.Fields.size(), t.fields.size());
    std::vector<int> columns;
    for (std::size_t i = 0; i < t.fields.size(); ++i) {
      EXPECT_EQ(t.def.Fields[i].Name, t.fields[i].Name);
      EXPECT_EQ(t.def.Fields[i].Type, t.fields[i].Number ? TFieldType::ftInteger : TFieldType::ftString);
      if (t.fields[i].Column != kNotShown) columns.push_back(t.fields[i].Column);
    }
    // The shown fields take the grid's columns 0, 1, ... each once.
    std::sort(columns.begin(), columns.end());
    for (std::size_t c = 0; c < columns.size(); ++c) EXPECT_EQ(columns[c], static_cast<int>(c));
    const std::vector<std::string> grid = GridFields(t.fields);
    ASSERT_EQ(grid.size(), columns.size());
    for (std::size_t c = 0; c < grid.size(); ++c) {
      EXPECT_EQ(FindField(t.fields, grid[c])->Column, static_cast<int>(c)) << grid[c];
    }
    // The password is never shown, and the HASH code is the program's, never typed.
    const TAccountField* password = FindField(t.fields, "Heslo");
    if (password) {
      EXPECT_EQ(password->Column, kNotShown);
      EXPECT_FALSE(password->Editable);
    }
    EXPECT_FALSE(FindField(t.fields, "HASH")->Editable);
    EXPECT_EQ(FindField(t.fields, "Nope"), nullptr);
  }
}

TEST_F(AccountFieldsTest, EveryFieldReadsBackByItsName) {
  for (const Table& t : Tables()) {
    SCOPED_TRACE(t.name);
    t.table.Insert();
    int n = 0;
    for (const TAccountField& f : t.fields) t.table.SetFieldAsString(f.Name, ValueOf(f, n++));
    t.table.Post();
    n = 0;
    for (const TAccountField& f : t.fields) EXPECT_EQ(t.read(f.Name), ValueOf(f, n++)) << f.Name;
    EXPECT_THROW(t.read("Nope"), Exception);
  }
}

TEST_F(AccountFieldsTest, AnEditorsSaveTakesTheEditableFieldsOnly) {
  for (const Table& t : Tables()) {
    SCOPED_TRACE(t.name);
    std::unique_ptr<TRecordEditor> editor = t.editor();
    // Every editable field at once, into a new record.
    TRecordEdit all;
    int n = 0;
    for (const TAccountField& f : t.fields) {
      if (f.Editable) all.Changed.emplace_back(f.Name, ValueOf(f, n));
      ++n;
    }
    editor->New();
    const std::string hash = editor->Save(all);
    n = 0;
    for (const TAccountField& f : t.fields) {
      if (f.Editable) {
        EXPECT_EQ(t.read(f.Name), ValueOf(f, n)) << f.Name;
      }
      ++n;
    }
    EXPECT_EQ(t.read("HASH"), hash);
    // A field the editor does not write, alone or beside an editable one: refused whole.
    const std::int64_t id = t.table.RecordId();
    const std::string obec = t.read("Obec");
    for (const char* field : {"HASH", "Heslo", "Nope"}) {
      SCOPED_TRACE(field);
      TRecordEdit edit;
      edit.RecordId = id;
      edit.Changed = {{"Obec", "Jinde"}, {field, "0123456789"}};
      EXPECT_THROW(editor->Save(edit), Exception);
      EXPECT_THROW(editor->SaveAsItStands(edit), Exception);
      EXPECT_EQ(t.read("HASH"), hash);
      EXPECT_EQ(t.read("Obec"), obec);
    }
  }
}

}  // namespace
}  // namespace ostrel
