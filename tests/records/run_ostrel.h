#pragma once
// The built program run on a folder of the tests: its exit status, standard output and error.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.h"

namespace ostrel::testing {

struct Result {
  int status = -1;
  std::string out, err;
};

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs ostrel with Args and Input on standard input; at most Wait. FileSizeLimit bounds every
// file the program writes (a full disk for the files past it; root writes past any mode).
inline Result Ostrel(const testing::TempFolder& scratch, std::vector<std::string> args, const std::string& input = "",
                     rlim_t file_size_limit = RLIM_INFINITY,
                     std::chrono::seconds wait = std::chrono::seconds(10)) {
  const std::string program = std::string(OSTREL_BINARY_DIR) + "/ostrel";
  const std::string in = scratch.File("stdin"), out = scratch.File("stdout"), err = scratch.File("stderr");
  { std::ofstream(in, std::ios::binary) << input; }
  args.insert(args.begin(), program);
  pid_t child = fork();
  if (child == 0) {
    int fd_in = open(in.c_str(), O_RDONLY), fd_out = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
        fd_err = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd_in, 0), dup2(fd_out, 1), dup2(fd_err, 2);
    if (file_size_limit != RLIM_INFINITY) {
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
      rlimit limit{file_size_limit, file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    unsetenv("OSTREL_DATA");
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  Result r;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

}  // namespace ostrel::testing
