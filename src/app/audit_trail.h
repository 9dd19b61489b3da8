#pragma once
// The account audit trail, audit.log in the data folder (owner only): every change made to a
// customer's or a merchant's record (on the command line or in the window), every start and
// stop of the server with what its start settled from the journal, and every keygen. Who
// changed which balance must be known long after the change, so this file is kept apart from
// the traffic log (ostrel.log, rotated by size under the datagrams' load): it is only ever
// appended to, never rotated or cut by the program. An administrator archives it by hand
// (docs/administrators-guide.md).
//
// Each entry is one write of one line, opened O_APPEND (the server and an account command
// beside it may both write), and on disk (fdatasync) before Write returns: a change is
// reported done only after its line is there. A line that cannot be written is raised, so
// the caller can refuse the change.
//
// The lines never hold a password, a private key or a whole HASH code.
//
// Threads: one thread per AuditTrail (the engine thread in the server).
#include <string>

#include "core/errors.h"

namespace ostrel {

class EAuditTrail : public Exception {
 public:
  using Exception::Exception;
};

inline const char kAuditTrailName[] = "audit.log";

class AuditTrail {
 public:
  // Opens Folder/audit.log for appending, made with mode 0600; throws EAuditTrail when it
  // cannot or when it is no regular file.
  explicit AuditTrail(const std::string& folder);
  ~AuditTrail();
  AuditTrail(const AuditTrail&) = delete;
  AuditTrail& operator=(const AuditTrail&) = delete;

  const std::string& Path() const { return path_; }

  // Appends "yyyy-mm-dd hh:mm:ss [Source] Line" (Line in code page 1250, written in UTF-8 as
  // the console shows it: controls as \xNN, HASH codes shortened) and waits for the disk.
  // Throws EAuditTrail naming the file and the reason when the line is not on disk whole.
  void Write(const std::string& source, const std::string& cp1250_line);
  // The same for a line in UTF-8 (the program's own words).
  void WriteUtf8(const std::string& source, const std::string& utf8_line);

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace ostrel
