#pragma once
// The service unit's RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX, as systemd sets it up:
// a seccomp filter on socket() that fails any other family with EAFNOSUPPORT. Applied in a
// forked child, so the test program itself stays unrestricted.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "transport/datagram_sender.h"

namespace ostrel {

inline bool ApplyUnitAddressFamilies() {
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 5),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAFNOSUPPORT & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Runs Fn in a child under the unit's address families; its answer, or "sandbox failed".
template <class Fn>
std::string RunInUnitSandbox(Fn fn) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string answer = ApplyUnitAddressFamilies() ? fn() : std::string("sandbox failed");
    for (std::size_t done = 0; done < answer.size();) {
      ssize_t n = ::write(fds[1], answer.data() + done, answer.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  char buffer[256];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? answer : "child failed";
}

// Whether the sandbox refuses what getifaddrs needs, as the unit does.
inline bool NetlinkRefusedInUnitSandbox() {
  return RunInUnitSandbox([] {
           int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, 0);
           if (fd >= 0) ::close(fd);
           return std::string(fd < 0 && errno == EAFNOSUPPORT ? "refused" : "allowed");
         }) == "refused";
}

class NullSender : public DatagramSender {
 public:
  void Send(const std::string&, int, const std::string&) override {}
};

}  // namespace ostrel
