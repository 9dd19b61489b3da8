#pragma once
// The traffic log, ostrel.log in the data folder (owner only): every pane line with its role,
// date and time, so what the server did lately is known after the process has ended. One
// write per line (no buffer to lose in a crash), appended; rotated at a size to
// ostrel.log.1 ... ostrel.log.N, the oldest dropped, so under load it holds minutes. Who
// changed which account is the audit trail's (app/audit_trail.h), kept apart for that reason.
//
// Pane lines never hold a private or session key, and a HASH code in them is written
// shortened (ConsoleLine; the code is what a wallet pays with): what reaches this file is safe
// to keep.
//
// Threads: one thread per AuditLog (the engine thread for the panes' log).
#include <cstdint>
#include <memory>
#include <string>

#include "core/errors.h"

namespace ostrel {

class LogPane;

class EAuditLog : public Exception {
 public:
  using Exception::Exception;
};

inline const char kAuditLogName[] = "ostrel.log";

struct AuditLimits {
  std::uint64_t max_bytes = 10 * 1024 * 1024;  // a file is rotated before it grows past this
  int keep = 5;                                // rotated files kept beside ostrel.log
};

class AuditLog {
 public:
  // Opens Folder/ostrel.log for appending, made with mode 0600; throws EAuditLog when it
  // cannot or when it is no regular file.
  AuditLog(const std::string& folder, AuditLimits limits = {});
  ~AuditLog();
  AuditLog(const AuditLog&) = delete;
  AuditLog& operator=(const AuditLog&) = delete;

  const std::string& Path() const { return path_; }

  // Appends "yyyy-mm-dd hh:mm:ss [Source] Line": Line in code page 1250, written in UTF-8
  // as the console shows it (controls as \xNN, so one entry is one line; HASH codes
  // shortened). A failing write is
  // lost, never raised: the log must not stop the server. False when the line was not written
  // whole (LastError says why), so a start can refuse a log it cannot write.
  bool Append(const std::string& source, const std::string& cp1250_line);
  std::string LastError() const;

  // Every line added to Pane from now on, as Source.
  static void Watch(const std::shared_ptr<AuditLog>& log, LogPane& pane, const std::string& source);

 private:
  void Open();
  void RotateIfFull(std::size_t adding);

  std::string path_;
  AuditLimits limits_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  int last_error_ = 0;
};

// The local date and time as "yyyy-mm-dd hh:mm:ss".
std::string AuditTimeText();

}  // namespace ostrel
