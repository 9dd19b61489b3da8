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
#include <vector>

#include "app/audit_log.h"
#include "app_fixture.h"
#include "roles/log_pane.h"
#include "file_size_limit.h"
#include "thread_writes.h"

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

// The lines of one step, held: none of them is in the file before the flush, all of them, in
// order, after it, and by one write; released, a line goes at once again.
TEST(AuditLog, HeldLinesReachTheFileInOneWriteAtTheFlush) {
  TempDir dir;
  AuditLog log(dir.Path());
  ASSERT_TRUE(log.Append("Server", "start"));
  const std::string before = Read(log.Path());
  log.Lines().Hold();
  const auto writes = ThreadWrites();
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(log.Append("Issuer", "line " + std::to_string(i)));
  EXPECT_EQ(Read(log.Path()), before) << "written before the step ended";
  EXPECT_TRUE(log.Lines().Flush());
  if (writes) {
    EXPECT_EQ(*ThreadWrites() - *writes, 1u) << "one write for the step's lines";
  }
  const std::string text = Read(log.Path());
  ASSERT_EQ(text.rfind(before, 0), 0u);
  std::istringstream added(text.substr(before.size()));
  std::string line;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(std::getline(added, line)) << i;
    EXPECT_THAT(line, ::testing::EndsWith("[Issuer] line " + std::to_string(i)));
  }
  EXPECT_FALSE(std::getline(added, line)) << line;

  EXPECT_TRUE(log.Lines().Release());
  EXPECT_TRUE(log.Append("Issuer", "after the loop"));
  EXPECT_THAT(Read(log.Path()), ::testing::EndsWith("[Issuer] after the loop\n"));
}

// A held batch that does not fit the file is rotated between two of its lines: every file
// holds whole lines within its size (a line longer than a file alone in one), and the files
// from the oldest to the newest hold every line once, in order.
TEST(AuditLog, AHeldBatchIsRotatedBetweenItsLines) {
  struct Case {
    const char* name;
    int lines_before;                  // written one by one before the step
    std::vector<std::size_t> lengths;  // the step's lines' texts
  };
  constexpr std::uint64_t kFile = 300;  // some 7 lines of 12 characters
  const Case cases[] = {
      {"a step of several files", 0, std::vector<std::size_t>(30, 12)},
      {"a file nearly full", 6, {12, 12, 12}},
      {"a line longer than a file among them", 2, {12, 400, 12, 12}},
      {"a step that fits", 1, {12, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> written;
    {
      AuditLog log(dir.Path(), AuditLimits{kFile, 20});
      auto add = [&](std::size_t length) {
        std::string text = std::to_string(written.size()) + ":";
        text += std::string(length - std::min(length, text.size()), 'x');
        written.push_back("[Issuer] " + text);
        EXPECT_TRUE(log.Append("Issuer", text));
      };
      for (int i = 0; i < c.lines_before; ++i) add(12);
      log.Lines().Hold();
      for (std::size_t length : c.lengths) add(length);
      EXPECT_TRUE(log.Lines().Release());
    }
    const std::string base = dir.Path() + "/ostrel.log";
    std::vector<std::string> read;
    for (int i = 20; i >= 0; --i) {
      const std::string path = i == 0 ? base : base + "." + std::to_string(i);
      if (!std::filesystem::exists(path)) continue;
      const std::string text = Read(path);
      ASSERT_FALSE(text.empty()) << path;
      EXPECT_EQ(text.back(), '\n') << path << " ends inside a line";
      const auto count = std::count(text.begin(), text.end(), '\n');
      EXPECT_TRUE(text.size() <= kFile || count == 1) << path << ": " << text.size() << " bytes";
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(line.size() > 20 && line[4] == '-' && line[19] == ' ') << path << " begins inside a line: " << line;
        read.push_back(line.size() > 20 ? line.substr(20) : line);
      }
    }
    EXPECT_EQ(read, written);
  }
}

// A step that adds more than the bound has its lines written on the way, each time at a line's
// end, so that a flood's step holds no more than that.
TEST(AuditLog, HeldLinesPastTheBoundAreWrittenWithoutWaitingForTheStepsEnd) {
  TempDir dir;
  AuditLog log(dir.Path());
  log.Lines().Hold();
  const std::string text(200, 'x');
  int added = 0;
  while (std::filesystem::file_size(log.Path()) == 0 && added < 1000) {
    ASSERT_TRUE(log.Append("Gateway", text));
    ++added;
    EXPECT_LE(log.Lines().KeptBytes(), LineBatch::kBound);
  }
  const std::string written = Read(log.Path());
  EXPECT_GE(written.size(), LineBatch::kBound);
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), added) << "every line held until then";
  EXPECT_EQ(log.Lines().KeptBytes(), 0u);
}

// A stop or an exit loses nothing: what is held when the log is closed is written. A batch
// that cannot be written (a full disk) is told and dropped, not kept to grow.
TEST(AuditLog, HeldLinesAreWrittenWhenTheLogClosesAndAFailedBatchIsNotKept) {
  TempDir dir;
  {
    AuditLog log(dir.Path());
    ASSERT_TRUE(log.Append("Server", "start"));
    const auto size = std::filesystem::file_size(log.Path());
    log.Lines().Hold();
    log.Append("Issuer", "lost to a full disk");
    {
      testing::FileSizeLimit full(size);
      EXPECT_FALSE(log.Lines().Flush());
    }
    EXPECT_EQ(log.LastError(), std::strerror(EFBIG));
    EXPECT_EQ(log.Lines().KeptBytes(), 0u);
    log.Append("Issuer", "held at the close");
  }
  const std::string text = Read(dir.Path() + "/ostrel.log");
  EXPECT_THAT(text, ::testing::EndsWith("[Issuer] held at the close\n"));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("lost to a full disk")));
}

}  // namespace
}  // namespace ostrel::testing
