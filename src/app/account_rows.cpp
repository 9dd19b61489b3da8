/*
 * Turns account, payment and journal records into Rows of named texts and prints them as aligned
 * columns or as JSON. The row functions convert code page 1250 texts to UTF-8, which the width and
 * escape code below relies on. PrintRows matches cells to the header by position, so the rows of
 * one call must share the header's fields and order. Tables, at the end, opens the session and
 * account store that callers read from.
 */
#include "app/account_rows.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "app/console_line.h"
#include "platform/cp1250.h"
#include "records/account_fields.h"
#include "roles/purchase.h"

namespace ostrel {
namespace {

// Counts characters, not bytes, by skipping UTF-8 continuation bytes (binary 10xxxxxx). The text
// Kč is the bytes 4B C4 8D; 8D is skipped, so its width is 2.
std::size_t Width(const std::string& utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// No row may have more cells than the header, because widths has one entry for each header cell.
// With 120 and 15000 under Suma the width is 5, so 120 gets two spaces before it when
// right-aligned.
void PrintTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                const std::set<std::size_t>& rightAligned) {
  std::vector<std::size_t> widths(header.size());
  for (std::size_t c = 0; c < header.size(); ++c) widths[c] = Width(header[c]);
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], Width(row[c]));
  }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string out;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      // The subtraction is unsigned but cannot wrap: each cell printed was measured above, so its
      // column is at least as wide.
      std::string pad(widths[c] - Width(cells[c]), ' ');
      if (c) out += "  ";
      // A last column aligned left gets no padding, which keeps trailing spaces off the line.
      out += rightAligned.contains(c) ? pad + cells[c] : (c + 1 == cells.size() ? cells[c] : cells[c] + pad);
    }
    std::cout << out << "\n";
  };
  line(header);
  for (const auto& row : rows) line(row);
}

}  // namespace

std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    // Where plain char is signed, a byte from 0x80 up would be negative and fall into the control
    // branch below; the cast prevents that.
    const auto c = static_cast<unsigned char>(utf8[i]);
    // The C1 controls (C2 80 to C2 9F) too: a terminal may take them as escapes.
    if (c == 0xC2 && i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xE0) == 0x80) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned char>(utf8[++i]));
      out += buf;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}


std::string JsonObject(const Row& row) {
  std::string out = "{";
  for (std::size_t i = 0; i < row.texts.size(); ++i) {
    const auto& [field, value] = row.texts[i];
    if (i) out += ", ";
    // A field in numbers is written as it stands, so its value must already be a valid JSON
    // number.
    out += JsonString(field) + ": " + (row.numbers.contains(field) ? value : JsonString(value));
  }
  return out + "}";
}

void PrintRows(const std::vector<Row>& rows, const std::vector<std::string>& header, bool json) {
  if (json) {
    std::cout << "[";
    for (std::size_t i = 0; i < rows.size(); ++i) std::cout << (i ? ",\n " : "") << JsonObject(rows[i]);
    std::cout << "]\n";
    return;
  }
  std::vector<std::vector<std::string>> cells;
  std::set<std::size_t> right;
  for (const Row& row : rows) {
    std::vector<std::string> line;
    for (const auto& [field, value] : row.texts) line.push_back(ShownText(value));
    cells.push_back(std::move(line));
  }
  // Alignment is taken from the first row and applied to the whole table. With no rows, the header
  // is printed alone.
  if (!rows.empty()) {
    for (std::size_t c = 0; c < rows[0].texts.size(); ++c) {
      if (rows[0].numbers.contains(rows[0].texts[c].first)) right.insert(c);
    }
  }
  PrintTable(header, cells, right);
}

static std::string U(const std::string& cp1250) { return Cp1250ToUtf8(cp1250); }

// A customer's or merchant's row: its shown fields in the grid's column order
// (records/account_fields.h), the balance as a number.
template <class Record>
Row AccountRow(const Record& r, std::span<const TAccountField> fields) {
  Row row;
  for (const std::string& name : GridFields(fields)) {
    // The Number branch prints r.Konto whatever the field is called, so it suits a field list
    // where the balance is the one number.
    if (FindField(fields, name)->Number) {
      row.texts.emplace_back(name, std::to_string(r.Konto));
      row.numbers.insert(name);
    } else {
      row.texts.emplace_back(name, U(FieldText(r, name)));
    }
  }
  return row;
}

Row CustomerRow(const TCustomer& c) { return AccountRow(c, CustomerFields()); }

Row MerchantRow(const TMerchant& m) { return AccountRow(m, MerchantFields()); }

Row PaymentRow(const TPayment& p) {
  return {{{"Datum", DateToStr(p.Datum)},
           {"Cas", TimeToStr(p.Cas)},
           {"Suma", std::to_string(p.Suma)},
           {"C_Konta", U(p.C_Konta)},
           {"HASH", U(p.HASH)}},
          {"Suma"}};
}

std::string UnixTime(std::int64_t ms) {
  if (ms == 0) return "";
  // Whole-number division drops the milliseconds: 1999 becomes second 1.
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &local);
  return text;
}

// A time of 0 gives an empty cell through UnixTime, so a purchase with DebitSentAt 0 shows nothing
// under Odepsano.
Row PurchaseRow(const TJournalPurchase& p) {
  return {{{"Cislo", std::to_string(p.Id)},
           {"Suma", std::to_string(p.Amount)},
           {"Stav", PurchaseStageName(static_cast<PurchaseStage>(p.Stage))},
           {"Zahajen", UnixTime(p.OpenedAt)},
           {"Odepsano", UnixTime(p.DebitSentAt)},
           {"Zmenen", UnixTime(p.UpdatedAt)},
           {"Vysledek", p.Outcome}},
          {"Cislo", "Suma"}};
}

// The callers here pass the row of an empty record, so the header exists even when nothing is
// listed.
std::vector<std::string> Header(const Row& sample) {
  std::vector<std::string> h;
  for (const auto& [field, value] : sample.texts) h.push_back(field);
  return h;
}

// The store is made in the body, not the initializer list, because the session must have its
// read-only mode and alias first. Being declared after the session, it is also destroyed before
// it.
Tables::Tables(const std::string& folder, bool read_only) : session(kSessionName) {
  session.SetReadOnly(read_only);
  session.AddStandardAlias(kAliasName, folder, kAliasDriver);
  accounts.emplace(session, kAliasName);
}

}  // namespace ostrel
