#pragma once
// The fields of the customers' and the merchants' tables as the operator meets them: in the
// order of their files, each with its column in the grid and whether the editor writes it.
// The tables' definitions (records/accounts.h) are made from these lists, and the grids, the
// editors and the listings follow them. Free of the tables' and every other library's headers,
// so that the window can read it.
//
// Threads: constant data; any.
#include <span>
#include <string>
#include <vector>

namespace ostrel {

struct TAccountField {
  const char* Name;
  bool Number;    // a whole number (the balance, Konto); a text otherwise
  int Column;     // its column in the grid, from 0; kNotShown for the password field
  bool Editable;  // the editor writes it; the HASH code is made at each save, never typed
};

inline constexpr int kNotShown = -1;

// The customers' (zakaznik.db) and the merchants' (obchod.DB) fields, in the order of the file.
std::span<const TAccountField> CustomerFields();
std::span<const TAccountField> MerchantFields();

// The names of the shown fields, in the grid's column order.
std::vector<std::string> GridFields(std::span<const TAccountField> fields);
// The field named Name, or none.
const TAccountField* FindField(std::span<const TAccountField> fields, const std::string& name);

}  // namespace ostrel
