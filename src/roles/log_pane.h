#pragma once
// A role's activity log pane as a text model: lines of code page 1250 text, added one at a
// time at the end, kept until cleared. Each added line and each clearing runs the pane's
// change check before it returns to whoever caused it, and is passed on to the watchers (the
// console, later the window's line stream).
//
// Threads: the engine thread only. Watchers run on the engine thread and must not block.
#include <functional>
#include <string>
#include <vector>

namespace ostrel {

class LogPane {
 public:
  using LineWatcher = std::function<void(const std::string& line)>;
  using ClearWatcher = std::function<void()>;
  using ChangeCheck = std::function<void()>;

  void Add(std::string line);
  void Clear();

  const std::vector<std::string>& Lines() const { return lines_; }
  // The pane's last line; empty when the pane holds none.
  const std::string& LastLine() const;
  bool Empty() const { return lines_.empty(); }

  // Greyed while the role is switched off; lines are still added.
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled) { enabled_ = enabled; }

  void SetChangeCheck(ChangeCheck check) { change_ = std::move(check); }
  void AddLineWatcher(LineWatcher watcher) { line_watchers_.push_back(std::move(watcher)); }
  void AddClearWatcher(ClearWatcher watcher) { clear_watchers_.push_back(std::move(watcher)); }

 private:
  std::vector<std::string> lines_;
  bool enabled_ = true;
  ChangeCheck change_;
  std::vector<LineWatcher> line_watchers_;
  std::vector<ClearWatcher> clear_watchers_;
};

// The end-of-conversation line and its test: a line whose first three characters are "---".
inline const char kEndOfConversation[] = "--- KONEC SPOJEN\xCD ---";
bool IsEndLine(const std::string& line);

// The entry header: an empty line, then the date as "dd.mm.yyyy " and the time as "hh:nn:ss".
void StartLogEntry(LogPane& pane);
std::string EntryDateTimeText();

}  // namespace ostrel
