/*
 * Sorts the table files into those with data and those without through HoldsData, then words a
 * non-empty list of the latter as one sentence for the operator.
 */
#include "app/table_check.h"

#include <sys/stat.h>

#include "records/accounts.h"

namespace ostrel {
namespace {

// A failed stat, whatever the reason, counts as no data, and so does a directory of that name.
bool HoldsData(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

std::vector<std::string> MissingTables(const std::string& folder) {
  std::vector<std::string> missing;
  bool any = false;
  for (const char* name : {kCustomerTableFile, kMerchantTableFile, kPaymentTableFile}) {
    if (HoldsData(folder + "/" + name)) {
      any = true;
    } else {
      missing.push_back(name);
    }
  }
  // With no data anywhere the list holds three names and is emptied; one file with data leaves the
  // other two in it.
  if (!any) missing.clear();
  return missing;
}

std::string MissingTablesText(const std::string& folder, const std::vector<std::string>& missing) {
  std::string names;
  for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
  return "the data folder " + folder + " holds the other tables but " + names +
         (missing.size() == 1 ? " is" : " are") +
         " missing or empty; restore " + (missing.size() == 1 ? "it" : "them") +
         " from a backup, or start with --create-missing to begin " +
         (missing.size() == 1 ? "it" : "them") + " empty";
}

}  // namespace ostrel
