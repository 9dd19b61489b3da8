/*
 * Finds the data folder by the customers' table, makes it when it is a missing default, and checks
 * that its tables are there. Looking and making are separate calls, so a command that only reads
 * can call RequireTables and leave the disk as it was.
 */
#include "app/data_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "records/accounts.h"

namespace ostrel {

DataFolder AppDataFolder(const std::string& option) { return FindDataFolder(option, kCustomerTableFile); }

std::string MakeDataFolder(const DataFolder& found) {
  if (!found.is_default || ::access(found.path.c_str(), F_OK) == 0) return found.path;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(found.path).parent_path(), ec);
  // EEXIST is no failure: another process may have made the folder since the access check. An
  // error in making the parents shows up here, as mkdir then fails too.
  if (::mkdir(found.path.c_str(), 0700) != 0 && errno != EEXIST) {
    throw Exception("cannot make the data folder " + found.path + ": " + std::strerror(errno));
  }
  return found.path;
}

std::vector<std::string> TableFiles() { return {kCustomerTableFile, kMerchantTableFile, kPaymentTableFile}; }

void RequireTables(const std::string& folder) {
  // All the missing names are gathered first, so one message lists them together.
  std::string missing;
  for (const std::string& file : TableFiles()) {
    if (::access((folder + "/" + file).c_str(), F_OK) == 0) continue;
    missing += (missing.empty() ? "" : ", ") + file;
  }
  if (missing.empty()) return;
  throw ENoTables("no tables in " + folder + " (" + missing +
                  " missing); give the data folder with --data-dir or OSTREL_DATA, or start a server there first");
}

}  // namespace ostrel
