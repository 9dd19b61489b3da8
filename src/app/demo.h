#pragma once
// The demonstration: a data folder of its own with fresh keys, the role addresses 127.0.0.1
// and two demo accounts, so a second terminal's ostrel-peer completes a purchase. It never
// touches the default data folder.
#include <functional>
#include <string>

#include "app/settings.h"
#include "records/accounts.h"

namespace ostrel {

struct DemoAccounts {
  // As a user types them (UTF-8).
  std::string jmeno, prijmeni, rc, heslo;
  std::string nazev, ico, dic;
  int customer_balance = 0, merchant_balance = 0;
};

// A new folder under $TMPDIR (or /tmp) holding an ostrel.ini with fresh keys, the role
// addresses and the listen address 127.0.0.1. Returns its path.
std::string MakeDemoFolder();

// Removes the demo's folder and all it holds, its fresh private keys among them. Note tells
// that it is gone, or where it stays and why.
void RemoveDemoFolder(const std::string& folder, const std::function<void(const std::string&)>& note);

// Adds the demo customer and merchant to the tables.
DemoAccounts AddDemoAccounts(TAccounts& accounts);

// Tells the user, on standard error, what to type in a second terminal.
void PrintDemoGuide(const DemoAccounts& demo, const Settings& settings);

}  // namespace ostrel
