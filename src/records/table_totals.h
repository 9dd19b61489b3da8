#pragma once
// Counts and sums of a table kept beside it, so that a status reads a few numbers instead of
// every row: a summary table of one row ("ostrel_totals_<table>") in the same file, kept by
// SQLite triggers on the table's inserts, deletes and updates of the fields it depends on.
// The triggers run inside the statement that changes the table, whatever program makes it
// (this one, an older build of it, the sqlite3 tool), so the summary is always right for the
// rows committed beside it; a backup of the file copies both at once.
//
// KeepTotals makes the summary and its triggers on a file that lacks them (a folder made by an
// older build, a restored backup of one) and fills it from the table, in one transaction, so
// no change falls between the fill and the first trigger. Triggers that are not exactly the
// ones this build makes (dropped, or changed by hand) are made again and the summary refilled.
// A reader that may not write (a read-only listing) uses the summary only when it and all its
// triggers are there as this build makes them, and counts the rows otherwise.
//
// Threads: those of the file (one thread at a time).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class TDbFile;

// One figure of a summary: its name and its value for one row, an SQL expression over the
// row's fields written as R."Field" (R stands for the row: NEW or OLD in a trigger).
struct TTotalsColumn {
  std::string Name;
  std::string Expression;
};

struct TTotalsDef {
  std::string Table;
  std::vector<TTotalsColumn> Columns;
  std::vector<std::string> Watched;  // the fields the expressions read: an update of another changes nothing
};

// The customers' (zakaznik) and merchants' (obchod) tables: Rows, Konto (the sum of the
// balances that are whole numbers) and Odd (balances another program left as something else:
// a text, a fraction; not in Konto). The payments (platbyz): Rows. The gateway's journal
// (ostrel_purchase): Rows, Open (not settled) and Held (not settled, held for the operator).
const TTotalsDef& CustomerTotalsDef();
const TTotalsDef& MerchantTotalsDef();
const TTotalsDef& PaymentTotalsDef();
const TTotalsDef& PurchaseTotalsDef();

// The figures in the order of Def's columns.
using TTotals = std::vector<std::int64_t>;

// Makes the summary and its triggers when they are missing or not as this build makes them,
// filled from the table; otherwise reads the schema only. The file must be writable and the
// table there.
void KeepTotals(TDbFile& file, const TTotalsDef& def);
// The summary's figures; none when it or one of its triggers is missing or not as this build
// makes them.
std::optional<TTotals> StoredTotals(TDbFile& file, const TTotalsDef& def);
// The figures counted from every row (what the summary must equal).
TTotals CountedTotals(TDbFile& file, const TTotalsDef& def);
// StoredTotals, else CountedTotals.
TTotals Totals(TDbFile& file, const TTotalsDef& def);

}  // namespace ostrel
