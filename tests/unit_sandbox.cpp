// ostrel-unit-sandbox PROGRAM ARGS...: runs PROGRAM under what the service unit's seccomp
// settings do, set up as systemd sets them up, for tests on machines where systemd is not
// PID 1: RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX (socket() of another family fails
// with EAFNOSUPPORT), SystemCallFilter=~@privileged @resources (EPERM, the unit's
// SystemCallErrorNumber=), SystemCallArchitectures=native and NoNewPrivileges=.
// `ostrel-unit-sandbox --probe` says what the sandbox refuses, so a test can see it holds.
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

namespace {

// systemd 252's @privileged (with @chown @clock @module @raw-io @reboot @swap) and @resources,
// as `systemd-analyze syscall-filter` lists them, where x86-64 has them.
const int kDenied[] = {
    // @chown
    SYS_chown, SYS_fchown, SYS_fchownat, SYS_lchown,
    // @clock
    SYS_adjtimex, SYS_clock_adjtime, SYS_clock_settime, SYS_settimeofday,
    // @module
    SYS_delete_module, SYS_finit_module, SYS_init_module,
    // @raw-io
    SYS_ioperm, SYS_iopl,
    // @reboot
    SYS_kexec_file_load, SYS_kexec_load, SYS_reboot,
    // @swap
    SYS_swapoff, SYS_swapon,
    // @privileged's own
    SYS__sysctl, SYS_acct, SYS_bpf, SYS_capset, SYS_chroot, SYS_fanotify_init, SYS_fanotify_mark,
    SYS_nfsservctl, SYS_open_by_handle_at, SYS_pivot_root, SYS_quotactl, SYS_setdomainname,
    SYS_setfsuid, SYS_setgroups, SYS_sethostname, SYS_setresuid, SYS_setreuid, SYS_setuid,
    SYS_vhangup,
    // @resources
    SYS_ioprio_set, SYS_mbind, SYS_migrate_pages, SYS_move_pages, SYS_sched_setaffinity,
    SYS_sched_setattr, SYS_sched_setparam, SYS_sched_setscheduler, SYS_set_mempolicy,
    SYS_setpriority, SYS_setrlimit,
};

sock_filter Stmt(unsigned short code, unsigned k) { return BPF_STMT(code, k); }
sock_filter Jump(unsigned short code, unsigned k, unsigned char jt, unsigned char jf) {
  return BPF_JUMP(code, k, jt, jf);
}

bool ApplyUnitFilter() {
  const unsigned kErrno = SECCOMP_RET_ERRNO;
  std::vector<sock_filter> code;
  code.push_back(Stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  code.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
  code.push_back(Stmt(BPF_RET | BPF_K, kErrno | EPERM));  // not native
  code.push_back(Stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  for (int nr : kDenied) {
    code.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1));
    code.push_back(Stmt(BPF_RET | BPF_K, kErrno | EPERM));
  }
  code.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, 5));
  code.push_back(Stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
  code.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, AF_INET, 3, 0));
  code.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 2, 0));
  code.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, 1, 0));
  code.push_back(Stmt(BPF_RET | BPF_K, kErrno | EAFNOSUPPORT));
  code.push_back(Stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: ostrel-unit-sandbox --probe | PROGRAM ARGS...\n");
    return 2;
  }
  if (!ApplyUnitFilter()) {
    fprintf(stderr, "ostrel-unit-sandbox: seccomp: %s\n", strerror(errno));
    return 125;
  }
  if (strcmp(argv[1], "--probe") == 0) {
    int netlink = socket(AF_NETLINK, SOCK_RAW, 0);
    int netlink_errno = errno;
    int inet = socket(AF_INET, SOCK_DGRAM, 0);
    int same_uid = setuid(getuid());
    int setuid_errno = errno;
    printf("netlink %s\n", netlink < 0 && netlink_errno == EAFNOSUPPORT ? "refused" : "allowed");
    printf("inet %s\n", inet >= 0 ? "allowed" : "refused");
    printf("setuid %s\n", same_uid < 0 && setuid_errno == EPERM ? "refused" : "allowed");
    return 0;
  }
  execvp(argv[1], argv + 1);
  fprintf(stderr, "ostrel-unit-sandbox: %s: %s\n", argv[1], strerror(errno));
  return 127;
}
