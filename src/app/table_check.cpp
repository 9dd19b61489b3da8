/*
 * Tells a damaged data folder from a new one. Each table file is tested for content and then for
 * its table, and the findings are kept only if at least one file holds data. The resulting list
 * feeds the message that names what was lost.
 */
#include "app/table_check.h"

#include <sys/stat.h>

#include "platform/db_file.h"
#include "records/accounts.h"

namespace ostrel {
namespace {

bool HoldsData(const std::string& path) {
  struct stat st {};
  // A path that cannot be examined counts as holding nothing, and so does a directory, whatever
  // size it reports.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

std::vector<std::string> MissingTables(const std::string& folder) {
  std::vector<std::string> missing;
  bool any = false;
  const std::pair<const char*, const TTableDef&> files[] = {{kCustomerTableFile, CustomerTableDef()},
                                                            {kMerchantTableFile, MerchantTableDef()},
                                                            {kPaymentTableFile, PaymentTableDef()}};
  for (const auto& [name, def] : files) {
    const std::string path = folder + "/" + name;
    if (!HoldsData(path)) {
      missing.push_back(std::string(name) + " is missing or empty");
      continue;
    }
    // Set before the table is looked for: a file with content but no table still proves the folder
    // was used.
    any = true;
    // A table dropped inside its file leaves the file (and the other tables in it) behind.
    if (DbFileHasTable(path, def.Name) == false) {
      missing.push_back(std::string(name) + " has no table " + def.Name + " in it");
    }
  }
  // With no data in any file, all three entries collected above are dropped and the folder passes
  // as new.
  if (!any) missing.clear();
  return missing;
}

std::string MissingTablesText(const std::string& folder, const std::vector<std::string>& missing) {
  std::string lost;
  for (const std::string& what : missing) lost += (lost.empty() ? "" : ", ") + what;
  const char* them = missing.size() == 1 ? "it" : "them";
  return "the data folder " + folder + " holds the other tables but " + lost + "; restore " + them +
         " from a backup, or start with --create-missing to begin " + them + " empty";
}

}  // namespace ostrel
