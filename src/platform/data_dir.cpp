#include "platform/data_dir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace ostrel {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : "";
}

// The service's user outside the service has no $STATE_DIRECTORY, and its home is what the
// package gave it, so the user's data folder would be a second, empty bank. Only the folder
// that the user itself owns counts, so that no other setup is taken for the service's.
bool IsServiceUserWithItsFolder(const ServiceAccount& service) {
  const passwd* me = ::getpwuid(::geteuid());
  if (me == nullptr || service.user != me->pw_name) return false;
  struct stat st {};
  return ::stat(service.folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

std::string ProgramFolder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read, the current folder stands in.
  if (ec || exe.empty()) return ".";
  return exe.parent_path().string();
}

DataFolder FindDataFolder(const std::string& option, const std::string& table_file,
                          const ServiceAccount& service) {
  if (!option.empty()) return {option, "--data-dir"};
  if (std::string env = Env("OSTREL_DATA"); !env.empty()) return {env, "OSTREL_DATA"};
  std::error_code ec;
  const std::string own = ProgramFolder();
  if (std::filesystem::exists(own + "/" + table_file, ec)) return {own, "the program's folder, which holds the tables"};
  if (std::string state = Env("STATE_DIRECTORY"); !state.empty()) {
    return {state.substr(0, state.find(':')), "STATE_DIRECTORY", true};  // the first of a list
  }
  if (IsServiceUserWithItsFolder(service)) {
    return {service.folder, "the service's folder, as its user " + service.user, true};
  }
  if (std::string xdg = Env("XDG_DATA_HOME"); !xdg.empty()) return {xdg + "/ostrel", "XDG_DATA_HOME", true};
  if (std::string home = Env("HOME"); !home.empty() && home != "/") {
    return {home + "/.local/share/ostrel", "the user's data folder", true};
  }
  return {"/var/lib/ostrel", "the system's data folder", true};
}

}  // namespace ostrel
