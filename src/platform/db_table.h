#pragma once
// A table in one file of an alias's folder, with a current record, as the roles and the
// record editors use it: an exact-match condition switched on and off, find first and next,
// fields read and set by name, edit, new record, save and cancel.
//
// The table's order is the order in which records were added. Texts are UTF-8 here (the
// records layer converts to and from code page 1250); `Date` fields hold a calendar date and
// `Time` fields a time of day, kept in the file as "yyyy-mm-dd" and "hh:nn:ss".
// A table that does not exist yet is created with its fields and indexes; an existing one is
// used as it is, provided it has every field.
//
// Threads: one thread at a time (the engine thread in the server).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/db_datetime.h"
#include "platform/db_file.h"

namespace ostrel {

class TSession;

enum class TFieldType { ftString, ftInteger, ftDate, ftTime };

struct TFieldDef {
  std::string Name;
  TFieldType Type = TFieldType::ftString;
};

struct TIndexDef {
  std::string Name;
  std::vector<std::string> Fields;
  bool Unique = false;
  std::string Where;  // a condition of the program's own for a partial index, or empty
};

struct TTableDef {
  std::string Name;  // the table's name inside its file
  std::vector<TFieldDef> Fields;
  std::vector<TIndexDef> Indexes;
};

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

class TTable {
 public:
  // DatabaseName is an alias of Session, TableName the file in its folder ("zakaznik.db").
  TTable(TSession& session, std::string databaseName, std::string tableName, TTableDef def);
  TTable(const TTable&) = delete;
  TTable& operator=(const TTable&) = delete;
  ~TTable();

  void Open();
  void Close();  // an edit in progress is dropped
  bool Active() const { return state_ != TDataSetState::dsInactive; }
  TDataSetState State() const { return state_; }
  const TTableDef& Def() const { return def_; }
  const std::string& TableName() const { return table_name_; }
  TDbFile& File() const;

  // Moving. Each first ends an edit in progress (CheckBrowseMode). Without a condition
  // switched on, every record is shown.
  bool First();
  bool Next();  // false, and Eof, past the last shown record
  bool Eof() const { return eof_; }
  bool IsEmpty();  // no record shown
  std::int64_t RecordCount();
  std::int64_t RecordId() const { return rowid_; }  // 0 when there is no current record
  bool GotoRecord(std::int64_t id);                   // false when that record is not shown

  // Ends an edit in progress: a modified record is saved as it stands, an unmodified one dropped.
  void CheckBrowseMode();

  // The exact-match condition: records whose fields equal the values, compared byte for byte;
  // a `Date` field takes a date text ("dd.mm.yyyy"), a `Time` field a time text ("hh:nn:ss").
  // Replaces the previous condition.
  void SetExactMatch(const std::vector<std::pair<std::string, std::string>>& fieldValues);
  // Ends an edit in progress; a switch (on to off or off to on) then moves to the first shown record.
  void SetFiltered(bool on);
  bool Filtered() const { return filtered_; }
  // Move to the first or the next record that meets the condition (whether it is switched on
  // or not); false, staying where it was, when there is none.
  bool FindFirst();
  bool FindNext();

  // Fields of the current record.
  bool FieldIsNull(std::string_view name) const;
  std::string FieldAsString(std::string_view name) const;
  std::int32_t FieldAsInteger(std::string_view name) const;
  LocalDateTime FieldAsDateTime(std::string_view name) const;
  void SetFieldAsString(std::string_view name, std::string_view text);
  void SetFieldAsInteger(std::string_view name, std::int32_t value);
  void SetFieldAsDateTime(std::string_view name, const LocalDateTime& value);

  // Editing. Edit on a table that shows no record starts a new one. Insert first ends an
  // edit in progress. Post saves (an error leaves the record in editing, as entered); Cancel
  // drops the changes and, after Insert, returns to the record that was current before.
  void Edit();
  void Insert();
  void Post();
  void Cancel();
  void Delete();  // the current record; moves to the next shown one
  bool Modified() const { return modified_; }

 private:
  struct Value {
    enum Kind { kNull, kText, kInteger } kind = kNull;
    std::string text;
    std::int64_t integer = 0;
  };
  std::size_t FieldIndex(std::string_view name) const;
  const Value& FieldValue(std::string_view name) const;
  Value& EditableValue(std::string_view name);
  void CheckActive() const;
  std::string ConditionSql() const;
  void BindCondition(TDbQuery& q) const;
  // "SELECT What FROM the table WHERE [the condition AND ]RowidTest"; ?1 is the rowid, the
  // condition's values follow.
  std::string SelectSql(std::string_view what, bool useCondition, std::string_view rowidTest) const;
  // Binds Rowid (and the condition's values when UseCondition) and reads the first row; false when none.
  bool ReadFirst(TDbQuery& q, std::int64_t rowid, bool useCondition);
  // Moves to the first record after After (in table order) that meets the condition when
  // UseCondition; false when none.
  bool Seek(std::int64_t after, bool useCondition);
  bool Load(std::int64_t id);
  void Save();  // the INSERT or UPDATE of Post
  void ReadRow(TDbQuery& q);
  void ClearRecord();
  const std::string& SelectList() const;
  // The statement texts of Seek and Load, made once for each condition's fields.
  const std::string& SeekSql(bool useCondition);
  const std::string& LoadSql(bool useCondition);

  TSession& session_;
  std::string alias_;
  std::string table_name_;
  TTableDef def_;
  std::shared_ptr<TDbFile> file_;
  std::string quoted_name_;
  mutable std::string select_list_;

  TDataSetState state_ = TDataSetState::dsInactive;
  std::int64_t rowid_ = 0;
  std::int64_t before_insert_ = 0;
  bool eof_ = true;
  bool modified_ = false;
  std::vector<Value> values_;
  std::vector<bool> changed_;

  bool filtered_ = false;
  std::vector<std::pair<std::size_t, Value>> condition_;
  std::string seek_sql_[2], load_sql_[2];  // [useCondition]; empty until first used
};

// Quotes an identifier of the program's own for a statement text.
std::string QuoteIdentifier(std::string_view name);

}  // namespace ostrel
