#pragma once
// Where the tables and ostrel.ini live: the --data-dir option when given, else the
// environment variable OSTREL_DATA when set and not empty, else the program's own folder.
#include <string>

namespace ostrel {

// Option is the value of --data-dir, empty when the option was not given.
std::string DataDir(const std::string& option);

// The folder of the running program's own file (from /proc/self/exe).
std::string ProgramFolder();

}  // namespace ostrel
