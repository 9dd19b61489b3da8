/*
 * Runs the keygen command in fresh temporary folders and checks what it leaves behind: the key
 * texts in ostrel.ini, the audit trail beside it and the exit status. The settings are read back
 * with IniFile::Load and ReadSettings, and CheckRoleKeys must find no problem in the new keys.
 * Status 0 means keys were written, 1 that the run was refused or failed, 2 that the arguments
 * were wrong. The last test hands CheckRoleKeys a hand-made set of texts instead.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/commands.h"
#include "app/ini_file.h"
#include "app/role_keys.h"
#include "app/settings.h"
#include "app_fixture.h"
#include "file_size_limit.h"

namespace ostrel::testing {
namespace {

TEST(KeygenCommand, WritesLoadableKeysAndRefusesToReplaceThemWithoutForce) {
  TempDir dir;
  std::string path = dir.Path() + "/ostrel.ini";
  {
    std::ofstream ini(path);
    ini << "; mine\n[Ports]\nIssuer = 4001\n";
  }
  ASSERT_EQ(KeygenCommand({"--data-dir", dir.Path()}), 0);
  Settings first = ReadSettings(IniFile::Load(path));
  EXPECT_TRUE(CheckRoleKeys(first.keys).empty());
  EXPECT_EQ(first.ports.issuer, 4001);  // the rest of the file is kept
  EXPECT_EQ(first.keys.IssuerPublicKey.size(), 93u);
  EXPECT_EQ(first.keys.IssuerPrivateKey.size(), 173u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits. The stream above created the file with the umask's mode, so
  // keygen has to narrow an existing file too, not just one it makes.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(KeygenCommand({"--data-dir", dir.Path()}), 1);  // refused
  EXPECT_EQ(ReadSettings(IniFile::Load(path)).keys.GatewayPrivateKey, first.keys.GatewayPrivateKey);
  ASSERT_EQ(KeygenCommand({"--data-dir", dir.Path(), "--force"}), 0);
  EXPECT_NE(ReadSettings(IniFile::Load(path)).keys.GatewayPrivateKey, first.keys.GatewayPrivateKey);
}

TEST(KeygenCommand, MakesTheSettingsFileWhenThereIsNone) {
  TempDir dir;
  ASSERT_EQ(KeygenCommand({"--data-dir=" + dir.Path()}), 0);
  Settings s = ReadSettings(IniFile::Load(dir.Path() + "/ostrel.ini"));
  EXPECT_TRUE(CheckRoleKeys(s.keys).empty());
  EXPECT_EQ(s.ports.gateway, 2003);
}

// Every keygen is a line of the audit trail; one whose line cannot be written (a full disk,
// played by a file size limit at the trail's size) fails and leaves the keys as they were.
TEST(KeygenCommand, EveryKeygenIsAuditedAndOneThatCannotBeIsUndone) {
  TempDir dir;
  const std::string path = dir.Path() + "/ostrel.ini", trail = dir.Path() + "/audit.log";
  auto read = [](const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  ASSERT_EQ(KeygenCommand({"--data-dir", dir.Path()}), 0);
  // A second run over existing keys, since only a replacement gives the "(the keys there
  // replaced)" ending looked for below.
  ASSERT_EQ(KeygenCommand({"--data-dir", dir.Path(), "--force"}), 0);
  EXPECT_NE(read(trail).find("[Keys] user "), std::string::npos) << read(trail);
  EXPECT_NE(read(trail).find(": keygen: fresh key pairs for the three roles in " + path + " (the keys there replaced)"),
            std::string::npos)
      << read(trail);
  struct stat st {};
  ASSERT_EQ(::stat(trail.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  { std::ofstream(trail, std::ios::binary | std::ios::app) << std::string(1 << 16, '#') << "\n"; }
  const std::string before = read(path);
  // The size limit holds for each file written, so the trail was first padded by 65537 bytes: the
  // far smaller settings file still fits under it, and only the append to the trail fails.
  const auto size = std::filesystem::file_size(trail);
  int status = 0;
  {
    testing::FileSizeLimit full(size);
    status = KeygenCommand({"--data-dir", dir.Path(), "--force"});
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(read(path), before) << "the keys not audited are not kept";
  EXPECT_EQ(std::filesystem::file_size(trail), size);
}

TEST(KeygenCommand, BadUsageWritesNothing) {
  TempDir dir;
  // An option without its value, a misspelt option and a stray argument.
  for (Args args : {Args{"--data-dir"}, Args{"--data-dir", dir.Path(), "--forse"}, Args{"--data-dir", dir.Path(), "extra"}}) {
    EXPECT_EQ(KeygenCommand(args), 2) << ::testing::PrintToString(args);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/ostrel.ini"));
}

TEST(RoleKeys, KeyTextsThatCannotBeLoadedAreNamed) {
  KeySettings keys;
  keys.IssuerPublicKey = AppKeys(0).PublicKey;
  keys.IssuerPrivateKey = AppKeys(0).PrivateKey;
  keys.AcquirerPublicKey = "no key";
  keys.AcquirerPrivateKey = AppKeys(1).PrivateKey;
  keys.GatewayPublicKey = AppKeys(2).PublicKey;
  std::vector<std::string> problems = CheckRoleKeys(keys);
  ASSERT_EQ(problems.size(), 2u);
  // rfind from position 0 matches only a prefix, leaving the reason that follows free.
  // GatewayPrivateKey was never set above, hence the second problem.
  EXPECT_EQ(problems[0].rfind("[Keys] AcquirerPublicKey cannot be loaded", 0), 0u) << problems[0];
  EXPECT_EQ(problems[1], "[Keys] GatewayPrivateKey is not set");
}

}  // namespace
}  // namespace ostrel::testing
