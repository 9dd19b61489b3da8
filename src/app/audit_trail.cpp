#include "app/audit_trail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/audit_log.h"
#include "app/console_line.h"
#include "platform/cp1250.h"
#include "platform/write_all.h"

namespace ostrel {

AuditTrail::AuditTrail(const std::string& folder) : path_(folder + "/" + kAuditTrailName) {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) throw EAuditTrail("cannot open the audit trail " + path_ + ": " + std::strerror(errno));
  struct stat st {};
  // A device (a link to /dev/null) would swallow every line, and must keep its mode.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw EAuditTrail("cannot use the audit trail " + path_ + ": not a regular file");
  }
  ::fchmod(fd_, 0600);  // also a file made by hand or under another umask
}

AuditTrail::~AuditTrail() {
  if (fd_ >= 0) ::close(fd_);
}

void AuditTrail::Write(const std::string& source, const std::string& cp1250_line) {
  const std::string line = AuditTimeText() + " " + ConsoleLine("[" + source + "]", cp1250_line) + "\n";
  // One write for the whole line: O_APPEND puts it after whatever another process wrote.
  if (const int error = WriteAll(fd_, line); error != 0) {
    throw EAuditTrail("cannot write the audit trail " + path_ + ": " + std::strerror(error));
  }
  while (::fdatasync(fd_) != 0) {
    if (errno == EINTR) continue;
    throw EAuditTrail("cannot write the audit trail " + path_ + " to disk: " + std::strerror(errno));
  }
}

void AuditTrail::WriteUtf8(const std::string& source, const std::string& utf8_line) {
  std::string cp;
  Write(source, TryUtf8ToCp1250(utf8_line, cp) ? cp : utf8_line);
}

}  // namespace ostrel
