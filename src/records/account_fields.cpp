/*
 * Holds the two constant field lists and the helpers that search them or put them in grid order.
 * Array position is the file order, from which the table definitions and record values follow,
 * while Column affects only the display, so the two can differ.
 */
#include "records/account_fields.h"

#include <algorithm>

namespace ostrel {
namespace {

constexpr bool kText = false, kNumber = true;
constexpr bool kTyped = true, kMade = false;

// The customers' grid shows the birth number and the account beside the name, before the
// address; the file keeps them after it.
constexpr TAccountField kCustomerFields[] = {
    {"Jmeno", kText, 0, kTyped},   {"Prijmeni", kText, 1, kTyped}, {"Ulice", kText, 5, kTyped},
    {"Obec", kText, 6, kTyped},    {"PSC", kText, 7, kTyped},      {"RC", kText, 2, kTyped},
    {"Telefon", kText, 8, kTyped}, {"C_Konta", kText, 3, kTyped},  {"Konto", kNumber, 4, kTyped},
    // Never stored: the password entry goes into the HASH code only.
    {"Heslo", kText, kNotShown, kMade},
    {"HASH", kText, 9, kMade},
};

// Here file order and grid order agree, columns 0 to 10, and there is no password field.
constexpr TAccountField kMerchantFields[] = {
    {"Nazev", kText, 0, kTyped},   {"ICO", kText, 1, kTyped},      {"DIC", kText, 2, kTyped},
    {"C_Konta", kText, 3, kTyped}, {"Konto", kNumber, 4, kTyped},  {"Ulice", kText, 5, kTyped},
    {"Obec", kText, 6, kTyped},    {"PSC", kText, 7, kTyped},      {"Telefon", kText, 8, kTyped},
    {"Fax", kText, 9, kTyped},     {"HASH", kText, 10, kMade},
};

}  // namespace

std::span<const TAccountField> CustomerFields() { return kCustomerFields; }
std::span<const TAccountField> MerchantFields() { return kMerchantFields; }

// For customers, 11 fields give 10 names: Heslo is left out, and RC, sixth in the file, comes
// third by its column 2.
std::vector<std::string> GridFields(std::span<const TAccountField> fields) {
  std::vector<const TAccountField*> shown;
  for (const TAccountField& f : fields) {
    if (f.Column != kNotShown) shown.push_back(&f);
  }
  // Columns are distinct within each table, so an unstable sort still gives one fixed order.
  std::sort(shown.begin(), shown.end(),
            [](const TAccountField* a, const TAccountField* b) { return a->Column < b->Column; });
  std::vector<std::string> names;
  for (const TAccountField* f : shown) names.emplace_back(f->Name);
  return names;
}

// Matches the exact name, case included; the result points into the caller's span, not to a copy.
const TAccountField* FindField(std::span<const TAccountField> fields, const std::string& name) {
  for (const TAccountField& f : fields) {
    if (name == f.Name) return &f;
  }
  return nullptr;
}

}  // namespace ostrel
