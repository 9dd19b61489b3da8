/*
 * Builds, from a table's definition, the SQL of a one-row summary and of the triggers that adjust
 * it, and compares that text with what sqlite_master holds. The same builders serve the making and
 * the check, so what KeepTotals writes is what Intact later accepts. Readers enter through Totals,
 * which takes the stored row when the check passes and counts the table otherwise.
 */
#include "records/table_totals.h"

#include <cctype>

#include "platform/db_file.h"
#include "platform/db_table.h"

namespace ostrel {
namespace {

std::string SummaryName(const TTotalsDef& def) { return "ostrel_totals_" + def.Table; }

// Expression with its row as Row ("NEW.", "OLD." or "" for the table itself).
std::string Over(const std::string& expression, const std::string& row) {
  std::string out;
  for (std::size_t i = 0; i < expression.size(); ++i) {
    // A letter or digit before the R means it ends a longer word, so the "R." of "FOR." stays.
    // With row "NEW.", R."Konto" becomes NEW."Konto".
    if (expression.compare(i, 2, "R.") == 0 && (i == 0 || !std::isalnum(static_cast<unsigned char>(expression[i - 1])))) {
      out += row;
      // Steps onto the dot; the loop's own increment then passes it.
      ++i;
      continue;
    }
    out += expression[i];
  }
  return out;
}

struct Trigger {
  std::string name;
  std::string sql;  // as this build makes it (and as sqlite_master keeps it)
};

std::vector<Trigger> Triggers(const TTotalsDef& def) {
  const std::string summary = QuoteIdentifier(SummaryName(def));
  const std::string table = QuoteIdentifier(def.Table);
  // Each column is corrected by the row's own contribution; a null sign leaves that half out. An
  // update of Konto from 100 to 250 subtracts 100 and adds 250, so the sum grows by 150.
  auto set = [&](const char* sign_old, const char* sign_new) {
    std::string text;
    for (const TTotalsColumn& c : def.Columns) {
      if (!text.empty()) text += ", ";
      text += QuoteIdentifier(c.Name) + " = " + QuoteIdentifier(c.Name);
      if (sign_old) text += std::string(" ") + sign_old + " (" + Over(c.Expression, "OLD.") + ")";
      if (sign_new) text += std::string(" ") + sign_new + " (" + Over(c.Expression, "NEW.") + ")";
    }
    return "UPDATE " + summary + " SET " + text + " WHERE \"Id\" = 1; END";
  };
  const std::string base = SummaryName(def);
  std::vector<Trigger> out = {
      {base + "_insert", "CREATE TRIGGER " + QuoteIdentifier(base + "_insert") + " AFTER INSERT ON " + table +
                             " BEGIN " + set(nullptr, "+")},
      {base + "_delete", "CREATE TRIGGER " + QuoteIdentifier(base + "_delete") + " AFTER DELETE ON " + table +
                             " BEGIN " + set("-", nullptr)},
  };
  // With nothing watched no update can change a figure, so only two triggers are made, and Intact
  // then expects two instead of three.
  if (!def.Watched.empty()) {
    std::string fields;
    for (const std::string& f : def.Watched) fields += (fields.empty() ? "" : ", ") + QuoteIdentifier(f);
    out.push_back({base + "_update", "CREATE TRIGGER " + QuoteIdentifier(base + "_update") + " AFTER UPDATE OF " +
                                         fields + " ON " + table + " BEGIN " + set("-", "+")});
  }
  return out;
}

std::string SummarySql(const TTotalsDef& def) {
  // The CHECK on the primary key holds the table to one row. Intact compares this text exactly, so
  // even a change of spacing here makes existing summaries count as not intact.
  std::string text = "CREATE TABLE " + QuoteIdentifier(SummaryName(def)) + " (\"Id\" INTEGER PRIMARY KEY CHECK (\"Id\" = 1)";
  // An expression that gives NULL for a row would break NOT NULL inside the trigger, so
  // expressions must give a number for each row.
  for (const TTotalsColumn& c : def.Columns) text += ", " + QuoteIdentifier(c.Name) + " INTEGER NOT NULL";
  return text + ")";
}

// Whether the summary and every trigger stand in the schema exactly as this build makes them.
bool Intact(TDbFile& file, const TTotalsDef& def) {
  std::vector<Trigger> wanted = Triggers(def);
  // For a trigger, tbl_name is the table it hangs on, so this finds the triggers of both tables as
  // well as the summary itself.
  TDbQuery q(file, "SELECT type, name, sql, tbl_name FROM sqlite_master WHERE tbl_name = ?1 OR tbl_name = ?2");
  q.Bind(1, def.Table).Bind(2, SummaryName(def));
  bool summary = false;
  std::size_t triggers = 0, others = 0;
  while (q.Step()) {
    const std::string type = q.Text(0), name = q.Text(1);
    if (type == "table" && name == SummaryName(def)) summary = q.Text(2) == SummarySql(def);
    if (type != "trigger") continue;
    bool known = false;
    for (const Trigger& t : wanted) {
      // The wanted names differ, so at most one entry matches. A right name with other SQL stays
      // unknown, and the count of triggers then falls short.
      if (t.name == name) known = q.Text(2) == t.sql;
    }
    if (known) {
      ++triggers;
    } else if (q.Text(3) == SummaryName(def)) {
      ++others;  // the table's own triggers of other programs are theirs; the summary's are not
    }
  }
  // A trigger of someone else's on the summary could change it behind ours; it is not trusted then.
  return summary && triggers == wanted.size() && others == 0;
}

std::string CountSql(const TTotalsDef& def) {
  std::string text;
  // sum() over no rows is NULL; coalesce turns it into the 0 that the summary's NOT NULL columns
  // need.
  for (const TTotalsColumn& c : def.Columns) text += (text.empty() ? "" : ", ") + ("coalesce(sum(" + Over(c.Expression, "") + "), 0)");
  return "SELECT " + text + " FROM " + QuoteIdentifier(def.Table);
}

}  // namespace

const TTotalsDef& CustomerTotalsDef() {
  // The order of the columns is the order of the figures in TTotals. Rows holding 100, a text and
  // NULL in Konto give Rows 3, Konto 100 and Odd 1.
  static const TTotalsDef def{"zakaznik",
                              {{"Rows", "1"},
                               {"Konto", "CASE WHEN typeof(R.\"Konto\") = 'integer' THEN R.\"Konto\" ELSE 0 END"},
                               {"Odd", "typeof(R.\"Konto\") NOT IN ('integer', 'null')"}},
                              {"Konto"}};
  return def;
}

const TTotalsDef& MerchantTotalsDef() {
  // Copies the customers' columns, so a change to those changes the merchants' summary as well.
  static const TTotalsDef def{"obchod", CustomerTotalsDef().Columns, {"Konto"}};
  return def;
}

const TTotalsDef& PaymentTotalsDef() {
  static const TTotalsDef def{"platbyz", {{"Rows", "1"}}, {}};
  return def;
}

const TTotalsDef& PurchaseTotalsDef() {
  // Held is a part of Open: a row with Settled 0 and Stage 8 adds one to both. Either field can
  // change a figure, so both are watched.
  static const TTotalsDef def{"ostrel_purchase",
                              {{"Rows", "1"}, {"Open", "R.\"Settled\" = 0"}, {"Held", "R.\"Settled\" = 0 AND R.\"Stage\" = 8"}},
                              {"Settled", "Stage"}};
  return def;
}

void KeepTotals(TDbFile& file, const TTotalsDef& def) {
  {
    // An intact file returns here, before the transaction that changes the schema. The block
    // closes this read before that one opens.
    TDbReadTransaction look(file);
    if (Intact(file, def)) return;
  }
  TDbTransaction make(file);
  if (!Intact(file, def)) {  // another program may have made them meanwhile
    // Trigger names are shared by the whole schema, so an altered trigger under one of these names
    // would make the CREATE below fail.
    for (const Trigger& t : Triggers(def)) file.Exec("DROP TRIGGER IF EXISTS " + QuoteIdentifier(t.name));
    // Someone else's triggers on the summary go too: only ours may change it.
    std::vector<std::string> others;
    {
      // The names are gathered and the query closed first, so nothing is still reading
      // sqlite_master while the drops change it.
      TDbQuery q(file, "SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ?1");
      q.Bind(1, SummaryName(def));
      while (q.Step()) others.push_back(q.Text(0));
    }
    for (const std::string& name : others) file.Exec("DROP TRIGGER IF EXISTS " + QuoteIdentifier(name));
    file.Exec("DROP TABLE IF EXISTS " + QuoteIdentifier(SummaryName(def)));
    file.Exec(SummarySql(def));
    std::string names = "\"Id\"";
    for (const TTotalsColumn& c : def.Columns) names += ", " + QuoteIdentifier(c.Name);
    // Cutting the leading "SELECT " lets the 1 for Id stand first: SELECT 1, coalesce(sum(1), 0)
    // and so on. An aggregate without GROUP BY gives one row even for an empty table, so the
    // summary gets its row.
    file.Exec("INSERT INTO " + QuoteIdentifier(SummaryName(def)) + " (" + names + ") SELECT 1, " +
              CountSql(def).substr(std::string("SELECT ").size()));
    for (const Trigger& t : Triggers(def)) file.Exec(t.sql);
  }
  make.Commit();
}

std::optional<TTotals> StoredTotals(TDbFile& file, const TTotalsDef& def) {
  // One transaction covers the check and the read, so the triggers cannot be changed by another
  // program between them.
  TDbReadTransaction read(file);
  if (!Intact(file, def)) return std::nullopt;
  std::string names;
  for (const TTotalsColumn& c : def.Columns) names += (names.empty() ? "" : ", ") + QuoteIdentifier(c.Name);
  TDbQuery q(file, "SELECT " + names + " FROM " + QuoteIdentifier(SummaryName(def)) + " WHERE \"Id\" = 1");
  // The schema can be right while the row is gone; Totals then counts instead.
  if (!q.Step()) return std::nullopt;
  TTotals out;
  for (std::size_t i = 0; i < def.Columns.size(); ++i) out.push_back(q.Integer(static_cast<int>(i)));
  return out;
}

TTotals CountedTotals(TDbFile& file, const TTotalsDef& def) {
  TDbQuery q(file, CountSql(def));
  TTotals out;
  if (!q.Step()) return TTotals(def.Columns.size(), 0);
  for (std::size_t i = 0; i < def.Columns.size(); ++i) out.push_back(q.Integer(static_cast<int>(i)));
  return out;
}

TTotals Totals(TDbFile& file, const TTotalsDef& def) {
  if (auto stored = StoredTotals(file, def)) return *stored;
  // StoredTotals has ended its transaction by now, so the count may include rows committed since.
  return CountedTotals(file, def);
}

}  // namespace ostrel
