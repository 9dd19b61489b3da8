// The program itself: the window where there is a display, one line pointing at --headless
// where there is none, and the demo opening the window on its own data folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "e2e/child_process.h"
#include "e2e/test_network.h"

namespace ostrel::testing {
namespace {

using ::testing::HasSubstr;

// Takes the display variables away while it lives.
class NoDisplay {
 public:
  NoDisplay() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
  }
  ~NoDisplay() {
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) ::setenv(kNames[i], saved_[i]->c_str(), 1);
    }
  }

 private:
  static constexpr const char* kNames[3] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  std::vector<std::optional<std::string>> saved_;
};

TEST(Program, WithoutADisplayItPointsAtHeadlessInOneLine) {
  std::string folder = (std::filesystem::temp_directory_path() / "ostrel-nodisplay-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  e2e::CommandResult r;
  {
    NoDisplay none;
    r = e2e::RunCommand({e2e::BuiltProgram("ostrel"), "--data-dir", folder}, std::chrono::seconds(20));
  }
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("--headless"));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_FALSE(std::filesystem::exists(folder + "/ostrel.ini")) << "nothing was started";
  std::filesystem::remove_all(folder);
}

struct DemoRun {
  bool headless;
  int signal;  // how it is ended
};

// The demo in the window and headless, one after the other (both take the protocol's own
// ports): each ends cleanly on its signal and takes its folder, keys and all, with it.
TEST(Program, TheDemoEndsOnItsSignalAndRemovesItsFolder) {
  ASSERT_NE(std::getenv("QT_QPA_PLATFORM"), nullptr) << "run under the offscreen platform";
  // The demo listens on 127.0.0.1 (the protocol's own ports), an address the tests may not be
  // given.
  if (e2e::TestAddress(1) != "127.0.0.1") {
    GTEST_SKIP() << "the demo listens on 127.0.0.1, and OSTREL_TEST_ADDRESSES begins with " << e2e::TestAddress(1);
  }
  std::string taken;  // what a demo said when another program held its ports
  for (const DemoRun run : {DemoRun{false, SIGTERM}, DemoRun{true, SIGINT}}) {
    SCOPED_TRACE(run.headless ? "headless, SIGINT" : "window, SIGTERM");
    e2e::ChildProcess demo;
    std::vector<std::string> argv = {e2e::BuiltProgram("ostrel"), "--demo"};
    if (run.headless) argv.push_back("--headless");
    demo.Start(argv);
    // Up, or stopped at its listeners: the demo takes the protocol's own ports.
    auto listening = [&] { return demo.Err().find("ostrel: listening on 127.0.0.1") != std::string::npos; };
    auto refused = [&] {
      std::string err = demo.Err();
      return err.find("demo data folder") != std::string::npos &&
             err.find("demo accounts") == std::string::npos &&
             err.find("\nostrel: ", err.find("demo data folder")) != std::string::npos;
    };
    for (int i = 0; i < 400 && !listening() && !refused(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string named = "ostrel: demo data folder ";
    const std::string err = demo.Err();
    ASSERT_NE(err.find(named), std::string::npos) << err;
    const std::size_t from = err.find(named) + named.size();
    const std::string folder = err.substr(from, err.find(" (fresh private keys", from) - from);
    if (listening()) {
      EXPECT_TRUE(std::filesystem::exists(folder + "/ostrel.ini")) << folder;
      // The window has no console panes: standard output stays empty; the notes come on stderr.
      if (!run.headless) {
        EXPECT_EQ(demo.LineCount(), 0u);
      }
      ::kill(demo.Pid(), run.signal);
      EXPECT_EQ(demo.WaitForLine([](const std::string&) { return false; }, std::chrono::seconds(30)), -1);
      EXPECT_EQ(demo.Stop(), 0) << demo.Err();
      EXPECT_THAT(demo.Err(), HasSubstr("ostrel: stopped"));
    } else {
      // Headless it ends there; the window stays up with what was done, until the signal.
      const int status = demo.Stop();
      if (run.headless) {
        EXPECT_EQ(status, 2) << demo.Err();
      }
    }
    EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
    EXPECT_THAT(demo.Err(), HasSubstr("ostrel: removed the demo data folder " + folder + "\n"));
    if (!listening()) taken = demo.Err();
  }
  if (!taken.empty()) GTEST_SKIP() << "the demo's ports are taken on this machine: " << taken;
}

}  // namespace
}  // namespace ostrel::testing
