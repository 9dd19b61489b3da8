#pragma once
// The three tables opened in a fresh temporary folder, with helpers that add accounts the way
// the editors save them.
#include <sqlite3.h>

#include <memory>
#include <string>

#include "platform/cp1250.h"
#include "records/accounts.h"
#include "records/record_editor.h"
#include "records/temp_folder.h"

namespace ostrel::testing {

class RecordsFixture {
 public:
  RecordsFixture() { Open(); }

  // MemoryDays as the accounts take it: 0 keeps the banks' memories whole.
  void Open(int memoryDays = 0) {
    accounts_.reset();
    session_ = std::make_unique<TSession>(kSessionName);
    session_->AddStandardAlias(kAliasName, folder_.Path(), kAliasDriver);
    accounts_ = std::make_unique<TAccounts>(*session_, kAliasName, memoryDays);
  }
  void Close() {
    accounts_.reset();
    session_.reset();
  }

  TAccounts& Accounts() { return *accounts_; }
  TSession& Session() { return *session_; }
  const TempFolder& Folder() const { return folder_; }

  // Texts in UTF-8, as typed; returns the HASH code.
  std::string AddCustomer(const std::string& jmeno, const std::string& prijmeni, const std::string& rc,
                          const std::string& heslo, const std::string& cKonta, int konto) {
    TCustomerEditor editor(accounts_->Customers());
    editor.New();
    editor.SetField("Jmeno", jmeno);
    editor.SetField("Prijmeni", prijmeni);
    editor.SetField("RC", rc);
    editor.SetField("C_Konta", cKonta);
    editor.SetField("Konto", std::to_string(konto));
    return editor.Ok(heslo);
  }

  std::string AddMerchant(const std::string& nazev, const std::string& ico, const std::string& dic,
                          const std::string& cKonta, int konto) {
    TMerchantEditor editor(accounts_->Merchants());
    editor.New();
    editor.SetField("Nazev", nazev);
    editor.SetField("ICO", ico);
    editor.SetField("DIC", dic);
    editor.SetField("C_Konta", cKonta);
    editor.SetField("Konto", std::to_string(konto));
    return editor.Ok();
  }

  // Runs SQL on a file of the folder through a connection of its own (another program).
  void RawExec(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(folder_.File(file).c_str(), &db);
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error(message);
  }

  // The first column of the first row of a query on a file, as text.
  std::string RawQuery(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(folder_.File(file).c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      if (text) out.assign(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt, 0));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
  }

 private:
  TempFolder folder_;
  std::unique_ptr<TSession> session_;
  std::unique_ptr<TAccounts> accounts_;
};

}  // namespace ostrel::testing
