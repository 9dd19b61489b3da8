// The process's own protection of the secrets it holds.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/secrets_at_rest.h"

namespace ostrel {
namespace {

TEST(SecretsAtRest, CoreDumpsAreOffAfterwards) {
  // In a child, so the test program itself stays as it was.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Runs in the child because the limits, once lowered, would stay so for later tests. The child
    // reports through its exit status, 0 only if all three conditions hold, and leaves by _exit to
    // skip the test program's own exit handling.
    DisableCoreDumps();
    rlimit core{};
    getrlimit(RLIMIT_CORE, &core);
    _exit(prctl(PR_GET_DUMPABLE) == 0 && core.rlim_cur == 0 && core.rlim_max == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(SecretsAtRest, FilesOthersCanReadAreNamed) {
  std::string dir = (std::filesystem::temp_directory_path() / "ostrel-secrets-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  for (const char* name : {"ostrel.ini", "zakaznik.db", "brana.db", "pg-seal.key"}) std::ofstream(dir + "/" + name) << "x";
  chmod((dir + "/ostrel.ini").c_str(), 0600);
  chmod((dir + "/zakaznik.db").c_str(), 0644);
  chmod((dir + "/brana.db").c_str(), 0640);
  chmod((dir + "/pg-seal.key").c_str(), 0604);
  std::vector<std::string> lines = ReadableByOthers(dir);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(dir + "/zakaznik.db (mode 0644)"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(dir + "/brana.db (mode 0640)"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(dir + "/pg-seal.key (mode 0604)"), std::string::npos) << lines[2];
  std::filesystem::remove_all(dir);
}

// A folder others may enter or list is named as well, whatever its files' modes: a file
// restored or copied in with a wider mode is readable through it.
TEST(SecretsAtRest, AFolderOthersCanEnterIsNamed) {
  std::string dir = (std::filesystem::temp_directory_path() / "ostrel-secrets-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::ofstream(dir + "/ostrel.ini") << "x";
  chmod((dir + "/ostrel.ini").c_str(), 0600);
  const struct {
    mode_t mode;
    bool named;
  } cases[] = {{0700, false}, {0755, true}, {0711, true}, {0750, true}};
  for (const auto& c : cases) {
    chmod(dir.c_str(), c.mode);
    std::vector<std::string> lines = ReadableByOthers(dir);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
    ASSERT_EQ(lines.size(), c.named ? 1u : 0u) << mode;
    if (c.named) {
      EXPECT_NE(lines[0].find("data folder " + dir + " (mode " + mode + ")"), std::string::npos) << lines[0];
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ostrel
