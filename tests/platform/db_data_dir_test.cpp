#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/data_dir.h"

namespace ostrel {
namespace {

TEST(DataDirTest, OptionThenEnvironmentThenProgramFolder) {
  const char* saved = std::getenv("OSTREL_DATA");
  std::string keep = saved ? saved : "";
  setenv("OSTREL_DATA", "/from/env", 1);
  EXPECT_EQ(DataDir("/from/option"), "/from/option");
  EXPECT_EQ(DataDir(""), "/from/env");
  setenv("OSTREL_DATA", "", 1);  // set but empty: as if not set
  EXPECT_EQ(DataDir(""), ProgramFolder());
  unsetenv("OSTREL_DATA");
  EXPECT_EQ(DataDir(""), ProgramFolder());
  EXPECT_EQ(std::filesystem::path(ProgramFolder()), std::filesystem::read_symlink("/proc/self/exe").parent_path());
  if (saved) setenv("OSTREL_DATA", keep.c_str(), 1);
}

}  // namespace
}  // namespace ostrel
