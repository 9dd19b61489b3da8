#pragma once
// The data folder as the commands use it: found in platform/data_dir.h's order (the customers'
// table telling a build tree), made when it is one of the defaults and missing, and checked
// for its tables before a command that only reads opens them (opening would make them).
//
// Threads: any.
#include <string>
#include <vector>

#include "core/errors.h"
#include "platform/data_dir.h"

namespace ostrel {

DataFolder AppDataFolder(const std::string& option);

// The folder of Found, made (mode 0700) when it is a default folder that is missing; throws
// Exception when it cannot be made.
std::string MakeDataFolder(const DataFolder& found);

// The three tables' files.
std::vector<std::string> TableFiles();

// A command that only reads and a folder that lacks tables: "no tables in D (zakaznik.db
// missing); ...". Exit status 1, nothing made.
class ENoTables : public Exception {
 public:
  using Exception::Exception;
};
void RequireTables(const std::string& folder);

}  // namespace ostrel
