#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/audit_log.h"
#include "app_fixture.h"
#include "roles/log_pane.h"
#include "file_size_limit.h"

namespace ostrel::testing {
namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Rotated before a file would pass its size: the newest lines in ostrel.log, older ones in
// .1 and .2, nothing past the files kept, each file within the bound and owner-only.
TEST(AuditLog, RotatesAtItsSizeAndKeepsTheGivenNumberOfFiles) {
  TempDir dir;
  AuditLog log(dir.Path(), AuditLimits{300, 2});
  for (int i = 0; i < 40; ++i) log.Append("Issuer", "line " + std::to_string(i));
  const std::string base = dir.Path() + "/ostrel.log";
  for (const std::string& path : {base, base + ".1", base + ".2"}) {
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_LE(std::filesystem::file_size(path), 300u) << path;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
  }
  EXPECT_FALSE(std::filesystem::exists(base + ".3"));
  EXPECT_THAT(Read(base), ::testing::EndsWith("[Issuer] line 39\n"));
  EXPECT_THAT(Read(base + ".1"), ::testing::Not(::testing::HasSubstr("line 39")));
}

// A line from the wire cannot forge a second entry; a reopened log appends.
// A full disk, played by a file size limit (root writes past any mode): the line not written
// is told to the caller, who refuses to start on it.
TEST(AuditLog, AnAppendThatCannotWriteSaysSo) {
  TempDir dir;
  AuditLog log(dir.Path());
  ASSERT_TRUE(log.Append("Server", "start"));
  const auto size = std::filesystem::file_size(log.Path());
  bool written = true;
  {
    testing::FileSizeLimit full(size);
    written = log.Append("Server", "one line more");
  }
  EXPECT_FALSE(written);
  EXPECT_EQ(log.LastError(), std::strerror(EFBIG));
  EXPECT_TRUE(log.Append("Server", "space again"));
}

// A device in its place is refused at the open, and keeps its mode.
TEST(AuditLog, ADeviceInItsPlaceIsRefused) {
  TempDir dir;
  std::filesystem::create_symlink("/dev/null", dir.Path() + "/ostrel.log");
  struct stat before {}, after {};
  ASSERT_EQ(::stat("/dev/null", &before), 0);
  EXPECT_THROW(AuditLog log(dir.Path()), EAuditLog);
  ASSERT_EQ(::stat("/dev/null", &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
}

TEST(AuditLog, OneEntryALineAndAReopenedLogAppends) {
  TempDir dir;
  {
    AuditLog log(dir.Path());
    log.Append("Gateway", "a\n2026-01-01 00:00:00 [Gateway] forged");
  }
  LogPane pane;
  AuditLog::Watch(std::make_shared<AuditLog>(dir.Path()), pane, "Acquirer");
  pane.Add("Přijata data"_cp);
  const std::string text = Read(dir.Path() + "/ostrel.log");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_THAT(text, ::testing::HasSubstr("[Gateway] a\\x0A2026-01-01"));
  EXPECT_THAT(text, ::testing::HasSubstr("[Acquirer] Přijata data"));
}

// The pane (what the window shows) keeps a HASH code whole; its entry in the log and in the
// rotated files shows it shortened.
TEST(AuditLog, HashCodesAreWholeInThePaneAndShortenedInEveryFile) {
  TempDir dir;
  const std::string hash = "FEDCBA9876543210FEDCBA9876543210FEDCBA98";
  LogPane pane;
  AuditLog::Watch(std::make_shared<AuditLog>(dir.Path(), AuditLimits{300, 9}), pane, "Issuer");
  for (int i = 0; i < 12; ++i) {
    pane.Add("   HASH kód zákazníka:"_cp);
    pane.Add("   " + hash);
  }
  EXPECT_EQ(pane.LastLine(), "   " + hash);
  const std::string base = dir.Path() + "/ostrel.log";
  ASSERT_TRUE(std::filesystem::exists(base + ".1"));
  for (const std::string& path : {base, base + ".1"}) {
    const std::string text = Read(path);
    EXPECT_THAT(text, ::testing::HasSubstr("[Issuer]    FEDCBA98…\n")) << path;
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr(hash))) << path;
  }
}

}  // namespace
}  // namespace ostrel::testing
