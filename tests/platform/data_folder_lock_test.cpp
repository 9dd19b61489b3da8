#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/data_folder_lock.h"

namespace ostrel {
namespace {

class Folder {
 public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-lock-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Record locks belong to a process, so the other holder is a child: while it holds the lock
// the folder is refused with its process id; once it has ended the folder is free.
TEST(DataFolderLock, AnotherProcessHoldingItIsNamedAndItsEndFreesTheFolder) {
  Folder folder;
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DataFolderLock held = DataFolderLock::Take(folder.Path());
    char b = 1;
    (void)!::write(ready[1], &b, 1);
    (void)!::read(done[0], &b, 1);  // holds it until told
    ::_exit(0);
  }
  char b = 0;
  ASSERT_EQ(::read(ready[0], &b, 1), 1);
  try {
    DataFolderLock::Take(folder.Path());
    ADD_FAILURE() << "the lock was taken twice";
  } catch (const EDataFolderLocked& e) {
    EXPECT_EQ(e.Holder(), child);
    EXPECT_NE(std::string(e.what()).find("(process " + std::to_string(child) + ")"), std::string::npos) << e.what();
  }
  (void)!::write(done[1], &b, 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  DataFolderLock mine = DataFolderLock::Take(folder.Path());
  EXPECT_TRUE(mine.Held());
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST(DataFolderLock, AFolderThatCannotHoldTheFileIsRefused) {
  EXPECT_THROW(DataFolderLock::Take("/nonexistent-ostrel-folder"), EDataFolderLocked);
}

}  // namespace
}  // namespace ostrel
