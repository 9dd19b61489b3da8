#pragma once
// The text fields of a customer or merchant record (records/account_store.h) by their columns,
// each read into its member, in the order of the tables: the SQLite tables and those on
// PostgreSQL read the records alike from these lists.
//
// Threads: constant data; any.
#include <string>

#include "records/account_store.h"

namespace ostrel {

template <class Record>
struct TextField {
  const char* name;
  std::string Record::*member;
};

inline constexpr TextField<TCustomer> kCustomerTexts[] = {
    {"Jmeno", &TCustomer::Jmeno},     {"Prijmeni", &TCustomer::Prijmeni},
    {"Ulice", &TCustomer::Ulice},     {"Obec", &TCustomer::Obec},
    {"PSC", &TCustomer::PSC},         {"RC", &TCustomer::RC},
    {"Telefon", &TCustomer::Telefon}, {"C_Konta", &TCustomer::C_Konta},
    {"Heslo", &TCustomer::Heslo},     {"HASH", &TCustomer::HASH},
};

inline constexpr TextField<TMerchant> kMerchantTexts[] = {
    {"Nazev", &TMerchant::Nazev},     {"ICO", &TMerchant::ICO},         {"DIC", &TMerchant::DIC},
    {"C_Konta", &TMerchant::C_Konta}, {"Ulice", &TMerchant::Ulice},     {"Obec", &TMerchant::Obec},
    {"PSC", &TMerchant::PSC},         {"Telefon", &TMerchant::Telefon}, {"Fax", &TMerchant::Fax},
    {"HASH", &TMerchant::HASH},
};

}  // namespace ostrel
