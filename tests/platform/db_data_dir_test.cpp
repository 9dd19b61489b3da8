/*
 * Checks which data folder FindDataFolder picks when the option, the environment variables, the
 * program's own folder and the service user's folder compete. Each case puts its variables in
 * place through an Environment object, asks for the folder while that object lives, and compares
 * the path, in the table-driven tests also whether it counts as a default. The variables belong to
 * the whole process, so one case has to restore them before the next sets its own. Real files and
 * folders are made too, in the temporary directory and beside the test binary.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "platform/data_dir.h"

namespace ostrel {
namespace {

// Sets the variables of one case and puts them back afterwards.
class Environment {
 public:
  explicit Environment(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      // The old value is copied before the change, because setenv and unsetenv may invalidate the
      // pointer getenv returned.
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }
  }
  ~Environment() {
    for (const auto& [name, value] : saved_) value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
  }

 private:
  // nullopt means the variable was not set, so the destructor removes it again instead of leaving
  // an empty one.
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(DataDirTest, OptionThenEnvironmentThenBuildTreeThenServiceThenUserFolder) {
  const std::optional<std::string> none;
  struct Case {
    std::string option;
    std::optional<std::string> data, state, xdg, home;
    std::string expected;
    bool is_default;
  } cases[] = {
      {"/from/option", "/from/env", none, none, "/home/u", "/from/option", false},
      {"", "/from/env", "/var/lib/ostrel", none, "/home/u", "/from/env", false},
      {"", "", "/var/lib/ostrel:/var/lib/other", none, "/home/u", "/var/lib/ostrel", true},  // set but empty: not set
      {"", none, none, "/xdg", "/home/u", "/xdg/ostrel", true},
      {"", none, none, "", "/home/u", "/home/u/.local/share/ostrel", true},
      {"", none, none, none, none, "/var/lib/ostrel", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    Environment env({{"OSTREL_DATA", c.data}, {"STATE_DIRECTORY", c.state}, {"XDG_DATA_HOME", c.xdg}, {"HOME", c.home}});
    DataFolder found = FindDataFolder(c.option, "no-such-table.db");
    EXPECT_EQ(found.path, c.expected);
    EXPECT_EQ(found.is_default, c.is_default);
  }
  // /proc/self/exe links to the running binary, so the expected folder does not depend on the
  // working directory.
  EXPECT_EQ(std::filesystem::path(ProgramFolder()), std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

TEST(DataDirTest, TheProgramsFolderOnlyWhenItHoldsTheTables) {
  Environment env({{"OSTREL_DATA", std::nullopt}, {"STATE_DIRECTORY", std::nullopt}, {"XDG_DATA_HOME", "/xdg"}});
  const std::string marker = "data-dir-test-table.db";
  const std::string path = ProgramFolder() + "/" + marker;
  EXPECT_EQ(FindDataFolder("", marker).path, "/xdg/ostrel");
  std::ofstream(path) << "";
  // The marker's presence alone moves the answer from /xdg/ostrel to the program's folder; an
  // empty file is enough.
  EXPECT_EQ(FindDataFolder("", marker).path, ProgramFolder());
  std::filesystem::remove(path);
}

// `sudo -u ostrel ostrel status` finds the service's folder, not one in the user's home; only
// as that user, only without systemd's own variable, and only when the folder is the user's.
TEST(DataDirTest, TheServicesUserFindsTheServicesFolder) {
  std::string folder = (std::filesystem::temp_directory_path() / "ostrel-service-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  // The account running the test plays the service's user, so the cases work under any login that
  // has a passwd entry.
  const std::string me = ::getpwuid(::geteuid())->pw_name;
  const std::optional<std::string> none;
  struct Case {
    std::string user, folder;
    std::optional<std::string> state;
    std::string expected;
  } cases[] = {
      {me, folder, none, folder},
      {me, folder, "/run/state", "/run/state"},
      {me, folder + "/missing", none, "/home/u/.local/share/ostrel"},
      {"not-" + me, folder, none, "/home/u/.local/share/ostrel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + " " + c.folder);
    Environment env({{"OSTREL_DATA", none}, {"STATE_DIRECTORY", c.state}, {"XDG_DATA_HOME", none}, {"HOME", "/home/u"}});
    const DataFolder found = FindDataFolder("", "no-such-table.db", {c.user, c.folder});
    EXPECT_EQ(found.path, c.expected);
    EXPECT_TRUE(found.is_default);
  }
  // A folder of another owner is not the service's.
  if (::geteuid() == 0) {
    // Giving a folder away normally takes root, hence the condition. With user id 1 as owner the
    // matching user name no longer suffices, and the search goes on to the home folder.
    ASSERT_EQ(::chown(folder.c_str(), 1, 1), 0);
    Environment env({{"OSTREL_DATA", none}, {"STATE_DIRECTORY", none}, {"XDG_DATA_HOME", none}, {"HOME", "/home/u"}});
    EXPECT_EQ(FindDataFolder("", "no-such-table.db", {me, folder}).path, "/home/u/.local/share/ostrel");
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace ostrel
