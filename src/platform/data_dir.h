#pragma once
// Where the tables and ostrel.ini live, first match wins:
//   1. the --data-dir option;
//   2. the environment variable OSTREL_DATA (when set and not empty);
//   3. the program's own folder, only when it already holds the tables (a build tree);
//   4. $STATE_DIRECTORY, which systemd sets for a service with StateDirectory= (/var/lib/ostrel);
//   5. the service's folder /var/lib/ostrel for the service's own user `ostrel` outside the
//      service (`sudo -u ostrel ostrel status`), when that folder is there and is the user's;
//   6. $XDG_DATA_HOME/ostrel, else ~/.local/share/ostrel for a user;
//   7. /var/lib/ostrel when there is no home folder either.
#include <string>

namespace ostrel {

struct DataFolder {
  std::string path;
  std::string source;    // how it was chosen: "--data-dir", "OSTREL_DATA", "the program's folder", ...
  bool is_default = false;  // one of the defaults of 4-7, which the program may make when missing
};

// The service's user and folder, as the package makes them.
struct ServiceAccount {
  std::string user = "ostrel";
  std::string folder = "/var/lib/ostrel";
};

// Option is the value of --data-dir, empty when the option was not given; TableFile is a file
// that a folder holding the tables has (to tell a build tree).
DataFolder FindDataFolder(const std::string& option, const std::string& table_file,
                          const ServiceAccount& service = {});

// The folder of the running program's own file (from /proc/self/exe).
std::string ProgramFolder();

}  // namespace ostrel
