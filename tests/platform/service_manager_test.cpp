/*
 * Checks how the service code deals with systemd through the environment: JOURNAL_STREAM decides
 * whether standard output counts as the journal, NOTIFY_SOCKET where state messages go. ScopedEnv
 * sets a variable for one scope, StreamOf builds the text that names an open file, and
 * NotifySocket plays the manager at the receiving end. With the variable unset, the functions must
 * answer false.
 */
#include "platform/service_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "notify_socket.h"

namespace ostrel {
namespace {

// Sets an environment variable for one test and puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // had_ tells a variable that was set but empty from one that was not set at all, which the
    // destructor has to remove again.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { had_ ? ::setenv(name_, old_.c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

std::string StreamOf(int fd) {
  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0);
  // Device and inode joined by a colon, the form systemd uses in JOURNAL_STREAM.
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

TEST(ServiceManager, StandardOutputIsTheJournalOnlyWhenItsStreamIsNamed) {
  struct Case {
    const char* name;
    std::string stream;
    bool journal;
  };
  const std::string out = StreamOf(STDOUT_FILENO);
  // The root directory is another file than standard output, so its well-formed pair must still be
  // refused.
  const int root = ::open("/", O_RDONLY | O_CLOEXEC);
  const std::string other = StreamOf(root);
  ::close(root);
  const Case cases[] = {
      {"stdout's own stream", out, true},
      {"another file's stream (stdout redirected by a child)", other, false},
      {"empty", "", false},
      {"not numbers", "journal", false},
  };
  for (const Case& c : cases) {
    ScopedEnv env("JOURNAL_STREAM", c.stream);
    EXPECT_EQ(StandardOutputIsJournal(), c.journal) << c.name;
  }
  ::unsetenv("JOURNAL_STREAM");
  EXPECT_FALSE(StandardOutputIsJournal()) << "outside systemd";
}

#ifdef OSTREL_WITH_SYSTEMD
TEST(ServiceManager, ReadinessAndStoppingReachTheManagersSocket) {
  NotifySocket manager("platform");
  ASSERT_TRUE(manager.Bound());
  // Declared after the socket, so the variable is put back before the socket it names goes away.
  ScopedEnv env("NOTIFY_SOCKET", manager.Path());
  EXPECT_TRUE(NotifyReady("listening on 127.0.0.1"));
  EXPECT_EQ(manager.Receive(), "READY=1\nSTATUS=listening on 127.0.0.1");
  EXPECT_TRUE(NotifyStopping("stopping"));
  EXPECT_EQ(manager.Receive(), "STOPPING=1\nSTATUS=stopping");
  // The settlement's wait is asked for on top of the unit's own stop timeout.
  EXPECT_TRUE(NotifyStopping("settling", std::chrono::milliseconds(70000)));
  // 70000 ms times 1000 gives 70000000, as systemd takes this field in microseconds.
  EXPECT_EQ(manager.Receive(), "STOPPING=1\nSTATUS=settling\nEXTEND_TIMEOUT_USEC=70000000");
}
#endif

TEST(ServiceManager, OutsideAServiceNothingIsSent) {
  ::unsetenv("NOTIFY_SOCKET");
  EXPECT_FALSE(NotifyReady("listening"));
  EXPECT_FALSE(NotifyStopping("stopping"));
}

}  // namespace
}  // namespace ostrel
