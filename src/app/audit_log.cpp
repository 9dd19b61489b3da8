#include "app/audit_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/console_line.h"
#include "platform/write_all.h"
#include "roles/log_pane.h"

namespace ostrel {

std::string AuditTimeText() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

LineBatch::~LineBatch() { Flush(); }

bool LineBatch::Add(std::string_view line) {
  if (!held_) return writer_(line);
  kept_.append(line);
  return kept_.size() < kBound || Flush();
}

bool LineBatch::Flush() {
  if (kept_.empty()) return true;
  const bool whole = writer_(kept_);
  kept_.clear();
  return whole;
}

bool LineBatch::Release() {
  held_ = false;
  return Flush();
}

AuditLog::AuditLog(const std::string& folder, AuditLimits limits)
    : path_(folder + "/" + kAuditLogName),
      limits_(limits),
      lines_([this](std::string_view lines) { return WriteLines(lines); }) {
  if (limits_.keep < 1) limits_.keep = 1;
  Open();
}

AuditLog::~AuditLog() {
  lines_.Flush();
  if (fd_ >= 0) ::close(fd_);
}

void AuditLog::Open() {
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw EAuditLog("cannot open the traffic log " + path_ + ": " + std::strerror(errno));
  struct stat st {};
  // A device (a link to /dev/null or /dev/full) would swallow every line without a word, and
  // must not have its mode changed below.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw EAuditLog("cannot use the traffic log " + path_ + ": not a regular file");
  }
  ::fchmod(fd, 0600);  // also a file made by hand or under another umask
  size_ = static_cast<std::uint64_t>(st.st_size);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

void AuditLog::RotateIfFull(std::size_t adding) {
  // An empty file is not rotated, so a line longer than max_bytes is still written. With max_bytes
  // 1000 and size_ 950, a 50-byte line fits and a 51-byte line goes on to the lock.
  if (size_ == 0 || size_ + adding <= limits_.max_bytes) return;
  // Another process (an account command) may write and rotate too: under the file's lock, only
  // the one that still has the current file open renames it.
  ::flock(fd_, LOCK_EX);
  struct stat open_file {}, named {};
  bool current = ::fstat(fd_, &open_file) == 0 && ::stat(path_.c_str(), &named) == 0 &&
                 open_file.st_ino == named.st_ino && open_file.st_dev == named.st_dev;
  // The size comes from the disk here, since size_ does not count what another process has
  // appended.
  if (current && static_cast<std::uint64_t>(named.st_size) + adding > limits_.max_bytes) {
    std::remove((path_ + "." + std::to_string(limits_.keep)).c_str());
    // From the highest number down, so no rename overwrites a file not yet moved: with keep 5, .4
    // becomes .5 first and .1 becomes .2 last.
    for (int i = limits_.keep - 1; i >= 1; --i) {
      std::rename((path_ + "." + std::to_string(i)).c_str(),
                  (path_ + "." + std::to_string(i + 1)).c_str());
    }
    std::rename(path_.c_str(), (path_ + ".1").c_str());
  }
  ::flock(fd_, LOCK_UN);
  try {
    Open();
  } catch (const EAuditLog&) {
    // Keep writing to the file still open rather than lose the lines.
  }
}

namespace {

// How many bytes of Lines' head are whole lines that fit in Room: all of them, or up to the
// last line end within Room (0 when the first line alone is longer).
std::size_t WholeLinesWithin(std::string_view lines, std::uint64_t room) {
  if (lines.size() <= room) return lines.size();
  if (room == 0) return 0;
  const std::size_t end = lines.rfind('\n', static_cast<std::size_t>(room) - 1);
  return end == std::string_view::npos ? 0 : end + 1;
}

}  // namespace

bool AuditLog::WriteLines(std::string_view lines) {
  const auto room = [this] { return size_ < limits_.max_bytes ? limits_.max_bytes - size_ : 0; };
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    const std::size_t first = end == std::string_view::npos ? lines.size() : end + 1;
    std::size_t take = WholeLinesWithin(lines, room());
    if (take == 0 && size_ > 0) {
      // The next line begins a new file, and the lines after it that fit there go with it.
      RotateIfFull(first);
      take = WholeLinesWithin(lines, room());
    }
    // A line longer than a file has one to itself; one that a failed rotation left over goes
    // where the file still open is.
    if (take == 0) take = first;
    std::size_t written = 0;
    const int error = WriteAll(fd_, lines.substr(0, take), &written);
    size_ += written;
    if (error != 0) {
      last_error_ = error;
      return false;
    }
    lines.remove_prefix(take);
  }
  return true;
}

bool AuditLog::Append(const std::string& source, const std::string& cp1250_line) {
  return lines_.Add(AuditTimeText() + " " + ConsoleLine("[" + source + "]", cp1250_line) + "\n");
}

std::string AuditLog::LastError() const { return std::strerror(last_error_); }

void AuditLog::Watch(const std::shared_ptr<AuditLog>& log, LogPane& pane, const std::string& source) {
  // The watcher holds its own shared_ptr, so the log lives as long as the pane may call it.
  pane.AddLineWatcher([log, source](const std::string& line) { log->Append(source, line); });
}

}  // namespace ostrel
