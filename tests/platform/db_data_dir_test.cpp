/*
 * Checks which data folder FindDataFolder picks and whether it reports the choice as a default.
 * One test walks down the order of sources with a table of cases; the other puts a marker file
 * beside the test program to make that folder eligible. Both change the environment of the whole
 * process through a guard object that restores it at the end of its scope.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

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
      const char* old = std::getenv(name.c_str());
      // A variable that was not set is remembered as nullopt, so the destructor removes it again
      // instead of leaving it empty.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }
  }
  ~Environment() {
    for (const auto& [name, value] : saved_) value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
  }

 private:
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
  // Only the first entry of a STATE_DIRECTORY list counts, an empty XDG_DATA_HOME falls through to
  // HOME, and is_default is false just for the option and OSTREL_DATA.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    Environment env({{"OSTREL_DATA", c.data}, {"STATE_DIRECTORY", c.state}, {"XDG_DATA_HOME", c.xdg}, {"HOME", c.home}});
    DataFolder found = FindDataFolder(c.option, "no-such-table.db");
    EXPECT_EQ(found.path, c.expected);
    EXPECT_EQ(found.is_default, c.is_default);
  }
  EXPECT_EQ(std::filesystem::path(ProgramFolder()), std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

TEST(DataDirTest, TheProgramsFolderOnlyWhenItHoldsTheTables) {
  Environment env({{"OSTREL_DATA", std::nullopt}, {"STATE_DIRECTORY", std::nullopt}, {"XDG_DATA_HOME", "/xdg"}});
  const std::string marker = "data-dir-test-table.db";
  const std::string path = ProgramFolder() + "/" + marker;
  EXPECT_EQ(FindDataFolder("", marker).path, "/xdg/ostrel");
  std::ofstream(path) << "";
  EXPECT_EQ(FindDataFolder("", marker).path, ProgramFolder());
  // A marker left behind would make the first lookup of the next run find the program's folder.
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace ostrel
