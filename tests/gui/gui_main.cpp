// The window tests' main: one QApplication for the process (the offscreen platform comes
// from the test's environment). Listing the tests needs no display.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
  ::testing::InitGoogleTest(&argc, argv);
  if (listing) return RUN_ALL_TESTS();
  // Without a runtime folder Qt makes one in the temporary folder and leaves it there; the
  // build tree's own keeps that folder as the tests found it (the programs they start too).
  if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
    const std::string runtime = std::string(OSTREL_BINARY_DIR) + "/tests/gui-runtime";
    ::mkdir(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
