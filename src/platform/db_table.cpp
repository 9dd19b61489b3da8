/*
 * Gives one SQLite table a current record that callers move through in rowid order, read and edit.
 * Open prepares the table and its indexes; each move then runs a short query that copies one row
 * into values_, so no statement stays open between calls. Setters change that buffer only, and
 * Post writes it through Save. Moving away from a record being edited first posts it if a field
 * was set and cancels the edit otherwise.
 */
#include "platform/db_table.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "core/errors.h"
#include "platform/db_error.h"
#include "platform/db_session.h"

namespace ostrel {
namespace {

// Dates and times are kept as text, in the form DateToIso and TimeToIso give.
const char* SqlType(TFieldType type) { return type == TFieldType::ftInteger ? "INTEGER" : "TEXT"; }

// The whole text must be a number that fits 64 bits: "+5" gives 5, while "+", "5 " and an
// overflowing number are refused. Use out only after true, since "5x" sets it to 5 before failing.
bool ParseInteger(std::string_view text, std::int64_t& out) {
  if (text.empty()) return false;
  const char* begin = text.data();
  // One sign at most: from_chars would take the '-' of "+-5".
  if (*begin == '+') ++begin;
  if (begin != text.data() && begin != text.data() + text.size() && *begin == '-') return false;
  auto [end, ec] = std::from_chars(begin, text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && begin != end;
}

}  // namespace

// A quote inside the name is doubled, so a"b becomes "a""b" and cannot end the identifier early.
std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Nothing is opened yet. tableName is the file's name within the alias's folder; the SQL table is
// def_.Name. quoted_name_ reads def_, as def has been moved from by then, so def_ must stay
// declared before it.
TTable::TTable(TSession& session, std::string databaseName, std::string tableName, TTableDef def)
    : session_(session),
      alias_(std::move(databaseName)),
      table_name_(std::move(tableName)),
      def_(std::move(def)),
      quoted_name_(QuoteIdentifier(def_.Name)) {}

TTable::~TTable() = default;

TDbFile& TTable::File() const {
  if (!file_) throw EDatabaseError("The table " + table_name_ + " is not open.");
  return *file_;
}

// file_ and state_ are set only after the table, its fields and its indexes have passed, so a
// failure in those steps leaves the table closed.
void TTable::Open() {
  if (Active()) return;
  auto file = session_.File(alias_, table_name_);
  // On a read-only file a missing table is not created; it shows up below as a missing field.
  if (!file->ReadOnly()) {
    std::string create = "CREATE TABLE IF NOT EXISTS " + quoted_name_ + " (";
    for (std::size_t i = 0; i < def_.Fields.size(); ++i) {
      if (i) create += ", ";
      create += QuoteIdentifier(def_.Fields[i].Name) + " " + SqlType(def_.Fields[i].Type);
    }
    file->Exec(create + ")");
  }

  // IF NOT EXISTS accepts an existing table whatever its columns, so they are compared here. Names
  // must match in case too; extra columns are accepted.
  std::vector<std::string> present;
  {
    TDbQuery info(*file, "SELECT name FROM pragma_table_info(?1)");
    info.Bind(1, def_.Name);
    while (info.Step()) present.push_back(info.Text(0));
  }
  for (const auto& field : def_.Fields) {
    if (std::find(present.begin(), present.end(), field.Name) == present.end()) {
      throw EDatabaseError("The table file " + file->Path() + " has no field " + field.Name +
                           "; it was left as it is.");
    }
  }
  for (const auto& index : def_.Indexes) {
    if (file->ReadOnly()) break;  // made by a run that could write
    std::string sql = std::string(index.Unique ? "CREATE UNIQUE INDEX" : "CREATE INDEX") + " IF NOT EXISTS " +
                      QuoteIdentifier(index.Name) + " ON " + quoted_name_ + " (";
    for (std::size_t i = 0; i < index.Fields.size(); ++i) {
      if (i) sql += ", ";
      sql += QuoteIdentifier(index.Fields[i]);
    }
    sql += ")";
    // The condition goes in as SQL text and makes a partial index: only rows that meet it are
    // indexed, and only they must be unique.
    if (!index.Where.empty()) sql += " WHERE " + index.Where;
    try {
      file->Exec(sql);
    } catch (const EDatabaseError& e) {
      // A unique index cannot be built over rows that already repeat a value. The new message
      // tells the user what to mend, and passing e keeps the failure's kind for the caller.
      if (!e.UniqueKeyViolation()) throw;
      throw EDatabaseError("The table file " + file->Path() + " holds several records with the same " +
                               index.Fields.front() + "; make them differ, then start again.",
                           e);
    }
  }
  file_ = std::move(file);
  state_ = TDataSetState::dsBrowse;
  // Needs the state set above, since it checks that the table is active.
  First();
}

// Values set but not posted are dropped. The file is let go before ReleaseUnused, which removes
// only entries nobody holds any more.
void TTable::Close() {
  state_ = TDataSetState::dsInactive;
  ClearRecord();
  file_.reset();
  session_.ReleaseUnused();
}

void TTable::CheckActive() const {
  if (!Active()) throw EDatabaseError("The table " + table_name_ + " is not open.");
}

// Built at the first use and kept. The rowid comes first, so field i is column i + 1, as ReadRow
// expects.
const std::string& TTable::SelectList() const {
  if (select_list_.empty()) {
    select_list_ = "rowid";
    for (const auto& field : def_.Fields) select_list_ += ", " + QuoteIdentifier(field.Name);
  }
  return select_list_;
}

// A rowid_ of 0 means there is no current record; SQLite numbers the rows inserted here from 1.
void TTable::ClearRecord() {
  rowid_ = 0;
  eof_ = true;
  modified_ = false;
  values_.assign(def_.Fields.size(), Value{});
  changed_.assign(def_.Fields.size(), false);
}

// The query must stand on a row selected with SelectList.
void TTable::ReadRow(TDbQuery& q) {
  rowid_ = q.Integer(0);
  eof_ = false;
  modified_ = false;
  values_.resize(def_.Fields.size());
  changed_.assign(def_.Fields.size(), false);
  for (std::size_t i = 0; i < def_.Fields.size(); ++i) {
    int column = static_cast<int>(i) + 1;
    Value& v = values_[i];
    // Into the strings already there: a record read does not allocate once they are large enough.
    v.text.clear();
    v.integer = 0;
    switch (q.Type(column)) {
      case SQLITE_NULL:
        v.kind = Value::kNull;
        break;
      case SQLITE_INTEGER:
        v.kind = Value::kInteger;
        v.integer = q.Integer(column);
        break;
      // Any other stored type is read as text too. The view lasts only until the next column call,
      // so it is copied at once.
      default:
        v.kind = Value::kText;
        v.text.assign(q.TextView(column));
        break;
    }
  }
}

// Numbers start at 2 because ?1 is the rowid. Two fields A and B give "A" = ?2 AND "B" = ?3 AND,
// the last AND joining the rowid test that SelectSql appends; no condition gives an empty text.
std::string TTable::ConditionSql() const {
  std::string sql;
  for (std::size_t i = 0; i < condition_.size(); ++i) {
    sql += QuoteIdentifier(def_.Fields[condition_[i].first].Name) + " = ?" + std::to_string(i + 2) + " AND ";
  }
  return sql;
}

// Must count as ConditionSql does. No value is null here, as SetExactMatch makes only integers and
// texts.
void TTable::BindCondition(TDbQuery& q) const {
  for (std::size_t i = 0; i < condition_.size(); ++i) {
    const Value& v = condition_[i].second;
    int index = static_cast<int>(i) + 2;
    if (v.kind == Value::kInteger) {
      q.Bind(index, v.integer);
    } else {
      q.Bind(index, v.text);
    }
  }
}

// The text depends on field names, never on values, so one prepared statement serves different
// values.
std::string TTable::SelectSql(std::string_view what, bool useCondition, std::string_view rowidTest) const {
  std::string sql = "SELECT ";
  sql.append(what).append(" FROM ").append(quoted_name_).append(" WHERE ");
  if (useCondition) sql += ConditionSql();
  return sql.append(rowidTest);
}

// When no row is found the current record is left as it was; Next and the Find methods rely on
// this.
bool TTable::ReadFirst(TDbQuery& q, std::int64_t rowid, bool useCondition) {
  q.Bind(1, rowid);
  if (useCondition) BindCondition(q);
  if (!q.Step()) return false;
  ReadRow(q);
  return true;
}

// One text with the condition and one without, each made when first needed.
const std::string& TTable::SeekSql(bool useCondition) {
  std::string& sql = seek_sql_[useCondition];
  if (sql.empty()) sql = SelectSql(SelectList(), useCondition, "rowid > ?1 ORDER BY rowid LIMIT 1");
  return sql;
}

const std::string& TTable::LoadSql(bool useCondition) {
  std::string& sql = load_sql_[useCondition];
  if (sql.empty()) sql = SelectSql(SelectList(), useCondition, "rowid = ?1");
  return sql;
}

// Reads the first record past a rowid. With rows 3, 7 and 9, Seek(7) reads 9, even if 7 has been
// deleted meanwhile.
bool TTable::Seek(std::int64_t after, bool useCondition) {
  TDbQuery q(File(), SeekSql(useCondition));
  return ReadFirst(q, after, useCondition);
}

// The filter applies here as well: a record outside it is not found even when its rowid exists.
bool TTable::Load(std::int64_t id) {
  TDbQuery q(File(), LoadSql(filtered_));
  return ReadFirst(q, id, filtered_);
}

// Called before the cursor moves. If Post throws, the move does not happen and the edit stays
// open.
void TTable::CheckBrowseMode() {
  CheckActive();
  if (state_ == TDataSetState::dsBrowse) return;
  if (modified_) {
    Post();
  } else {
    Cancel();
  }
}

// Without a matching record the buffer is emptied, so old values are not taken for a current
// record.
bool TTable::First() {
  CheckBrowseMode();
  if (Seek(0, filtered_)) return true;
  ClearRecord();
  return false;
}

bool TTable::Next() {
  CheckBrowseMode();
  if (eof_) return false;
  if (Seek(rowid_, filtered_)) return true;
  // Past the end, the last record stays current and readable; only eof_ tells.
  eof_ = true;
  return false;
}

// Looks at the file alone: a record not yet posted does not count, and the cursor stays where it
// is.
bool TTable::IsEmpty() {
  CheckActive();
  TDbQuery q(File(), SelectSql("1", filtered_, "rowid > ?1 LIMIT 1"));
  // The smallest value makes the rowid test pass for ordinary rows; the test is there because
  // SelectSql always ends with one.
  q.Bind(1, std::int64_t{std::numeric_limits<std::int64_t>::min()});
  if (filtered_) BindCondition(q);
  return !q.Step();
}

std::int64_t TTable::RecordCount() {
  CheckActive();
  TDbQuery q(File(), SelectSql("count(*)", filtered_, "rowid > ?1"));
  q.Bind(1, std::int64_t{std::numeric_limits<std::int64_t>::min()});
  if (filtered_) BindCondition(q);
  // An aggregate without GROUP BY returns exactly one row, so the result needs no check.
  q.Step();
  return q.Integer(0);
}

// False leaves the cursor on the record it had.
bool TTable::GotoRecord(std::int64_t id) {
  CheckBrowseMode();
  return Load(id);
}

// Each text is converted to the form its field is stored in, so a date is compared as ISO text.
// The list is built aside: a text that does not convert throws with the old condition still in
// force. An empty text is no valid integer here, unlike in SetFieldAsString.
void TTable::SetExactMatch(const std::vector<std::pair<std::string, std::string>>& fieldValues) {
  std::vector<std::pair<std::size_t, Value>> condition;
  for (const auto& [name, text] : fieldValues) {
    std::size_t index = FieldIndex(name);
    Value v;
    switch (def_.Fields[index].Type) {
      case TFieldType::ftString:
        v.kind = Value::kText;
        v.text = text;
        break;
      case TFieldType::ftInteger:
        v.kind = Value::kInteger;
        if (!ParseInteger(text, v.integer)) throw EConvertError("'" + text + "' is not a valid integer value");
        break;
      case TFieldType::ftDate: {
        LocalDateTime d;
        if (!TryStrToDate(text, d)) throw EConvertError("'" + text + "' is not a valid date");
        v.kind = Value::kText;
        v.text = DateToIso(d);
        break;
      }
      case TFieldType::ftTime: {
        LocalDateTime t;
        if (!TryStrToTime(text, t)) throw EConvertError("'" + text + "' is not a valid time");
        v.kind = Value::kText;
        v.text = TimeToIso(t);
        break;
      }
    }
    condition.emplace_back(index, std::move(v));
  }
  // The same fields in the same order give the same SQL, so only the values change. Otherwise the
  // two texts that contain the condition are dropped; those without it stay right.
  bool sameFields = condition.size() == condition_.size() &&
                    std::equal(condition.begin(), condition.end(), condition_.begin(),
                               [](const auto& a, const auto& b) { return a.first == b.first; });
  if (!sameFields) seek_sql_[true].clear(), load_sql_[true].clear();
  condition_ = std::move(condition);
  if (Active() && filtered_) First();
}

// Needs an open table. A pending edit is settled under the old filter before the switch.
void TTable::SetFiltered(bool on) {
  CheckBrowseMode();
  if (on == filtered_) return;  // no switch: the current record stays
  filtered_ = on;
  First();
}

// Uses the condition whether or not the filter is on. If nothing matches, the current record
// stays.
bool TTable::FindFirst() {
  CheckBrowseMode();
  return Seek(0, true);
}

bool TTable::FindNext() {
  CheckBrowseMode();
  // Without a current record there is no place to go on from.
  if (rowid_ == 0) return false;
  return Seek(rowid_, true);
}

// The name must match exactly, case included; an unknown one throws, so callers can use the result
// as an index unchecked.
std::size_t TTable::FieldIndex(std::string_view name) const {
  for (std::size_t i = 0; i < def_.Fields.size(); ++i) {
    if (def_.Fields[i].Name == name) return i;
  }
  throw EDatabaseError(std::string("The table ") + table_name_ + " has no field " + std::string(name) + ".");
}

// The reference points into the record buffer: reading another record changes what it shows.
const TTable::Value& TTable::FieldValue(std::string_view name) const {
  CheckActive();
  return values_[FieldIndex(name)];
}

bool TTable::FieldIsNull(std::string_view name) const { return FieldValue(name).kind == Value::kNull; }

// Null reads as an empty text. Stored dates and times are turned into display form, and a text
// that does not parse is returned as it stands.
std::string TTable::FieldAsString(std::string_view name) const {
  const Value& v = FieldValue(name);
  if (v.kind == Value::kNull) return {};
  if (v.kind == Value::kInteger) return std::to_string(v.integer);
  TFieldType type = def_.Fields[FieldIndex(name)].Type;
  LocalDateTime t;
  if (type == TFieldType::ftDate && TryStrToDate(v.text, t)) return DateToStr(t);
  if (type == TFieldType::ftTime && TryStrToTime(v.text, t)) return TimeToStr(t);
  return v.text;
}

// Null reads as 0. The column can hold 64 bits, so a value such as 3000000000 throws rather than
// being cut to 32.
std::int32_t TTable::FieldAsInteger(std::string_view name) const {
  const Value& v = FieldValue(name);
  std::int64_t value = 0;
  if (v.kind == Value::kInteger) {
    value = v.integer;
  } else if (v.kind == Value::kText && !ParseInteger(v.text, value)) {
    throw EConvertError("'" + v.text + "' is not a valid integer value");
  }
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    throw EConvertError("The field " + std::string(name) + " holds " + std::to_string(value) +
                        ", which is outside the 32-bit range");
  }
  return static_cast<std::int32_t>(value);
}

// Null gives a default LocalDateTime. The text is tried as a date first and then as a time,
// whatever the field's type.
LocalDateTime TTable::FieldAsDateTime(std::string_view name) const {
  const Value& v = FieldValue(name);
  if (v.kind == Value::kNull) return {};
  LocalDateTime t;
  if (v.kind == Value::kText && (TryStrToDate(v.text, t) || TryStrToTime(v.text, t))) return t;
  throw EConvertError("The field " + std::string(name) + " does not hold a date or time");
}

// Marks the field as changed, which is how Save picks the columns to update. Setters convert their
// value before calling this, so a refused value leaves no mark.
TTable::Value& TTable::EditableValue(std::string_view name) {
  CheckActive();
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) {
    throw EDatabaseError("The table " + table_name_ + " is not in edit or insert mode.");
  }
  std::size_t index = FieldIndex(name);
  changed_[index] = true;
  modified_ = true;
  return values_[index];
}

// An empty text is stored as such in a string field but clears an integer, date or time field.
void TTable::SetFieldAsString(std::string_view name, std::string_view text) {
  TFieldType type = def_.Fields[FieldIndex(name)].Type;
  Value v;
  LocalDateTime t;
  switch (type) {
    case TFieldType::ftString:
      v.kind = Value::kText;
      v.text = text;
      break;
    case TFieldType::ftInteger: {
      std::int64_t number = 0;
      if (text.empty()) break;  // an empty text clears the field
      // ParseInteger accepts 64 bits; the narrower range keeps the value readable by
      // FieldAsInteger, so 2147483648 is refused.
      if (!ParseInteger(text, number) || number < std::numeric_limits<std::int32_t>::min() ||
          number > std::numeric_limits<std::int32_t>::max()) {
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
      }
      v.kind = Value::kInteger;
      v.integer = number;
      break;
    }
    case TFieldType::ftDate:
      if (text.empty()) break;
      if (!TryStrToDate(text, t)) throw EConvertError("'" + std::string(text) + "' is not a valid date");
      v.kind = Value::kText;
      v.text = DateToIso(t);
      break;
    case TFieldType::ftTime:
      if (text.empty()) break;
      if (!TryStrToTime(text, t)) throw EConvertError("'" + std::string(text) + "' is not a valid time");
      v.kind = Value::kText;
      v.text = TimeToIso(t);
      break;
  }
  EditableValue(name) = std::move(v);
}

// A string field takes the number as its decimal digits.
void TTable::SetFieldAsInteger(std::string_view name, std::int32_t value) {
  TFieldType type = def_.Fields[FieldIndex(name)].Type;
  if (type != TFieldType::ftInteger && type != TFieldType::ftString) {
    throw EDatabaseError("The field " + std::string(name) + " does not take a whole number.");
  }
  Value v;
  if (type == TFieldType::ftInteger) {
    v.kind = Value::kInteger;
    v.integer = value;
  } else {
    v.kind = Value::kText;
    v.text = std::to_string(value);
  }
  EditableValue(name) = std::move(v);
}

// Goes through the display text, so DateToStr and TimeToStr must give what TryStrToDate and
// TryStrToTime can read. A date field keeps no time of day, nor a time field its date.
void TTable::SetFieldAsDateTime(std::string_view name, const LocalDateTime& value) {
  TFieldType type = def_.Fields[FieldIndex(name)].Type;
  if (type == TFieldType::ftDate) {
    SetFieldAsString(name, DateToStr(value));
  } else if (type == TFieldType::ftTime) {
    SetFieldAsString(name, TimeToStr(value));
  } else {
    throw EDatabaseError("The field " + std::string(name) + " does not take a date or time.");
  }
}

void TTable::Edit() {
  CheckActive();
  // A second call must not clear the marks of fields already set.
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
  // With no current record to change, as in an empty table, editing starts a new one.
  if (rowid_ == 0) {
    Insert();
    return;
  }
  state_ = TDataSetState::dsEdit;
  modified_ = false;
  changed_.assign(def_.Fields.size(), false);
}

void TTable::Insert() {
  CheckBrowseMode();
  // Taken before ClearRecord zeroes rowid_, so that Cancel can return there. It follows
  // CheckBrowseMode, which may itself post or move.
  before_insert_ = rowid_;
  ClearRecord();
  eof_ = false;
  for (std::size_t i = 0; i < def_.Fields.size(); ++i) {
    // Text fields start empty rather than null, so an exact match with "" finds them.
    if (def_.Fields[i].Type == TFieldType::ftString) values_[i].kind = Value::kText;
  }
  // modified_ is still false: moving away before a field is set discards the new record, while an
  // explicit Post saves it.
  state_ = TDataSetState::dsInsert;
}

// If saving fails, the state and the values stay, so the caller can correct a field and post
// again, or cancel.
void TTable::Post() {
  CheckActive();
  if (state_ == TDataSetState::dsBrowse) return;
  try {
    Save();
  } catch (const EDatabaseError& e) {
    if (!e.UniqueKeyViolation()) throw;
    for (const auto& index : def_.Indexes) {
      // SQLite's message names the columns as table.field, so the index is found by a dot and its
      // first field.
      if (!index.Unique || e.Message().find("." + index.Fields.front()) == std::string::npos) continue;
      throw EDatabaseError("Another record of " + table_name_ + " already has " + index.Fields.front() + " \"" +
                               FieldAsString(index.Fields.front()) + "\"; the record was not saved.",
                           e);
    }
    // No index was recognized: the engine's own error goes on unchanged.
    throw;
  }
  state_ = TDataSetState::dsBrowse;
  modified_ = false;
  changed_.assign(def_.Fields.size(), false);
}

// An insert writes every field; an update writes only those marked as changed, leaving the other
// columns as they are in the file.
void TTable::Save() {
  auto bindValue = [](TDbQuery& q, int index, const Value& v) {
    if (v.kind == Value::kNull) {
      q.BindNull(index);
    } else if (v.kind == Value::kInteger) {
      q.Bind(index, v.integer);
    } else {
      q.Bind(index, v.text);
    }
  };
  if (state_ == TDataSetState::dsInsert) {
    std::string sql = "INSERT INTO " + quoted_name_ + " (";
    std::string marks;
    for (std::size_t i = 0; i < def_.Fields.size(); ++i) {
      if (i) sql += ", ", marks += ", ";
      sql += QuoteIdentifier(def_.Fields[i].Name);
      marks += "?" + std::to_string(i + 1);
    }
    TDbQuery q(File(), sql + ") VALUES (" + marks + ")");
    for (std::size_t i = 0; i < def_.Fields.size(); ++i) bindValue(q, static_cast<int>(i) + 1, values_[i]);
    q.Run();
    // Read straight after the insert, because tables of the same file share the connection and
    // another insert would replace it.
    rowid_ = File().LastInsertRowId();
  } else {
    std::string sql = "UPDATE " + quoted_name_ + " SET ";
    int count = 0;
    for (std::size_t i = 0; i < def_.Fields.size(); ++i) {
      if (!changed_[i]) continue;
      if (count) sql += ", ";
      // ?1 is the rowid, so the first changed field gets ?2. If fields 0 and 3 changed, they get
      // ?2 and ?3, and the loop below binds them in the same order.
      sql += QuoteIdentifier(def_.Fields[i].Name) + " = ?" + std::to_string(++count + 1);
    }
    if (count) {
      TDbQuery q(File(), sql + " WHERE rowid = ?1");
      q.Bind(1, rowid_);
      int index = 2;
      for (std::size_t i = 0; i < def_.Fields.size(); ++i) {
        if (changed_[i]) bindValue(q, index++, values_[i]);
      }
      q.Run();
      // SQLite counts matched rows even when the values are equal, so 0 means the record was
      // deleted meanwhile.
      if (File().Changes() == 0) {
        throw EDatabaseError("The record being saved in " + table_name_ + " no longer exists.");
      }
    }
  }
}

void TTable::Cancel() {
  CheckActive();
  TDataSetState was = state_;
  // Set before any reading: First calls CheckBrowseMode, which would otherwise call Cancel again.
  state_ = TDataSetState::dsBrowse;
  if (was == TDataSetState::dsInsert) {
    // Back to the record that was current before Insert, or to the first one if there was none or
    // it can no longer be read.
    if (before_insert_ == 0 || !Load(before_insert_)) First();
  } else if (was == TDataSetState::dsEdit) {
    // Reading the row again overwrites the edited values with the stored ones.
    if (!Load(rowid_)) First();
  }
  modified_ = false;
}

void TTable::Delete() {
  CheckActive();
  // A new record is not in the file yet, so dropping it is enough.
  if (state_ == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  // Changes pending on the record are given up with it, not posted.
  state_ = TDataSetState::dsBrowse;
  if (rowid_ == 0) throw EDatabaseError("The table " + table_name_ + " has no record to delete.");
  std::int64_t id = rowid_;
  {
    TDbQuery q(File(), "DELETE FROM " + quoted_name_ + " WHERE rowid = ?1");
    q.Bind(1, id);
    q.Run();
  }
  // The following record becomes current. With rows 3, 7 and 9, deleting 7 leads to 9, and
  // deleting 9 leads back to 3; when none is left, First empties the buffer.
  if (!Seek(id, filtered_)) First();
}

}  // namespace ostrel
