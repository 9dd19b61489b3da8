#include "roles/log_pane.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace ostrel {

void LogPane::Add(std::string line) {
  lines_.push_back(std::move(line));
  Trim();
  for (auto& watch : line_watchers_) watch(lines_.back());
  if (change_) change_();
}

void LogPane::SetMaxLines(std::size_t max_lines) {
  max_lines_ = max_lines ? max_lines : 1;
  Trim();
}

void LogPane::Trim() {
  while (lines_.size() > max_lines_) {
    lines_.pop_front();
    ++dropped_;
  }
}

void LogPane::Clear() {
  lines_.clear();
  for (auto& watch : clear_watchers_) watch();
  if (change_) change_();
}

const std::string& LogPane::LastLine() const {
  static const std::string kNone;
  return lines_.empty() ? kNone : lines_.back();
}

bool IsEndLine(const std::string& line) { return line.compare(0, 3, "---") == 0; }

std::string EntryDateTimeText() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", local.tm_mday,
                local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min,
                local.tm_sec);
  return text;
}

void StartLogEntry(LogPane& pane) {
  pane.Add("");
  pane.Add(EntryDateTimeText());
}

}  // namespace ostrel
