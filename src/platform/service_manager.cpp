/*
 * Passes state notices and log entries to systemd, and tells whether standard output already goes
 * to its journal. Built without OSTREL_WITH_SYSTEMD, the sending calls just return false, while
 * the journal check still works.
 */
#include "platform/service_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#ifdef OSTREL_WITH_SYSTEMD
#include <syslog.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-journal.h>
#endif

namespace ostrel {

bool NotifyReady(const std::string& status) {
#ifdef OSTREL_WITH_SYSTEMD
  // Only a positive result means the notice was sent: zero means no notification socket is set, a
  // negative value an error.
  return sd_notifyf(0, "READY=1\nSTATUS=%s", status.c_str()) > 0;
#else
  (void)status;
  return false;
#endif
}

bool NotifyStopping(const std::string& status, std::chrono::milliseconds extend) {
#ifdef OSTREL_WITH_SYSTEMD
  // Zero or negative extensions take the plain notice, so the unsigned cast below is exact; 1500
  // ms becomes 1500000 microseconds.
  if (extend.count() > 0) {
    const auto usec = static_cast<unsigned long long>(extend.count()) * 1000ULL;
    return sd_notifyf(0, "STOPPING=1\nSTATUS=%s\nEXTEND_TIMEOUT_USEC=%llu", status.c_str(), usec) > 0;
  }
  return sd_notifyf(0, "STOPPING=1\nSTATUS=%s", status.c_str()) > 0;
#else
  (void)status;
  (void)extend;
  return false;
#endif
}

bool StandardOutputIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream || !*stream) return false;
  unsigned long long dev = 0, ino = 0;
  if (std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2) return false;
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) != 0) return false;
  // The variable is inherited by child processes, so its presence proves nothing; a redirected
  // output has another device or inode.
  return static_cast<unsigned long long>(st.st_dev) == dev && static_cast<unsigned long long>(st.st_ino) == ino;
}

bool SendToJournal(const std::string& role, const std::string& message) {
#ifdef OSTREL_WITH_SYSTEMD
  // Texts go in as arguments of "%s", never as formats: a pane line may carry a peer's text.
  return sd_journal_send("MESSAGE=%s", message.c_str(), "PRIORITY=%i", LOG_INFO, "OSTREL_ROLE=%s",
                         role.c_str(), "SYSLOG_IDENTIFIER=ostrel", nullptr) == 0;
#else
  (void)role;
  (void)message;
  return false;
#endif
}

}  // namespace ostrel
