#pragma once
// The traffic log, ostrel.log in the data folder (owner only): every pane line with its role,
// date and time, so what the server did lately is known after the process has ended.
// Appended; rotated at a size to ostrel.log.1 ... ostrel.log.N, the oldest dropped, so under
// load it holds minutes. Who changed which account is the audit trail's (app/audit_trail.h),
// kept apart for that reason: the trail writes and syncs each line by itself, this log is
// never synced and takes a step's lines together.
//
// While the engine loop runs (and while a stop settles), the lines of one engine step (the
// handling of one datagram, command or timer run) are collected and written together, one
// write for the step, once its handling has ended and before its answers go out (Server::Run;
// LineBatch below); the engine never waits for a datagram with a line held. Before the loop
// and after the stop's settling each line is written at once. So a process killed outright
// (SIGKILL) loses at most the lines of the step under way; a stop and an ordinary exit lose
// none. A rotation comes between two lines, never inside one: a step's lines that do not fit
// the file begin the next.
//
// Pane lines never hold a private or session key, and a HASH code in them is written
// shortened (ConsoleLine; the code is what a wallet pays with): what reaches this file is safe
// to keep.
//
// Threads: one thread per AuditLog (the engine thread for the panes' log, the owner's while no
// loop runs); the same for a LineBatch.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace ostrel {

class LogPane;

class EAuditLog : public Exception {
 public:
  using Exception::Exception;
};

inline const char kAuditLogName[] = "ostrel.log";

// Whole lines (each ending in '\n') on their way to a file or a pipe, given to the writer
// either one at a time or, while held, collected and given together: at Flush, and when they
// reach kBound, so that a flood's step cannot grow without end. Flush and Release at the end
// of each step are the holder's (Server::Run); destroyed, what is left is written.
class LineBatch {
 public:
  // Writes the given lines, all of them; false when not all went (the rest is lost, never
  // kept: a log must not stop the server nor grow in memory while its disk is full).
  using Writer = std::function<bool(std::string_view lines)>;
  static constexpr std::size_t kBound = 64 * 1024;

  explicit LineBatch(Writer writer) : writer_(std::move(writer)) {}
  ~LineBatch();
  LineBatch(const LineBatch&) = delete;
  LineBatch& operator=(const LineBatch&) = delete;

  // Line ends in '\n'. Written now unless held; held, kept, and the kept lines written with it
  // when they reach kBound. False when a write made here failed.
  bool Add(std::string_view line);
  // Lines from now on are kept until Flush (or the bound).
  void Hold() { held_ = true; }
  // Writes the kept lines, if any, with one call of the writer. False when that failed.
  bool Flush();
  // Flush, and each line written at once again.
  bool Release();
  std::size_t KeptBytes() const { return kept_.size(); }

 private:
  Writer writer_;
  std::string kept_;
  bool held_ = false;
};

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
  // whole (LastError says why), so a start can refuse a log it cannot write; while the lines
  // are held, when a write made on the way (at the bound) failed.
  bool Append(const std::string& source, const std::string& cp1250_line);
  std::string LastError() const;

  // The lines on their way to the file: hold them for an engine step, flush them at its end.
  LineBatch& Lines() { return lines_; }

  // Every line added to Pane from now on, as Source.
  static void Watch(const std::shared_ptr<AuditLog>& log, LogPane& pane, const std::string& source);

 private:
  void Open();
  void RotateIfFull(std::size_t adding);
  // Writes whole lines, rotating between two of them when the next would take the file past
  // its size; one write per file they land in.
  bool WriteLines(std::string_view lines);

  std::string path_;
  AuditLimits limits_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  int last_error_ = 0;
  LineBatch lines_;  // flushed by the destructor before the file is closed
};

// The local date and time as "yyyy-mm-dd hh:mm:ss".
std::string AuditTimeText();

}  // namespace ostrel
