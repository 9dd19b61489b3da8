#pragma once
// A role's activity log pane as a text model: lines of code page 1250 text, added one at a
// time at the end, kept until cleared, at most MaxLines of them: past that the oldest line
// goes for each new one, so a long run or a flood of junk costs a bounded amount of memory
// (the traffic log keeps them on disk). Each added line and each clearing runs the pane's
// change check before it returns to whoever caused it, and is passed on to the watchers and
// subscribers (the console, the traffic log, the window's line stream).
//
// Threads: the engine thread only. Watchers and subscribers run on the engine thread and must
// not block. A subscription may be taken and ended at any time on the engine thread, also
// from within a subscriber's own call.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ostrel {

class LogPane {
  struct Subscriber;

 public:
  using LineWatcher = std::function<void(const std::string& line)>;
  using ClearWatcher = std::function<void()>;
  using ChangeCheck = std::function<void()>;

  static constexpr std::size_t kDefaultMaxLines = 10000;

  void Add(std::string line);
  void Clear();

  // The lines kept, oldest first: the last MaxLines added since the last clearing.
  const std::deque<std::string>& Lines() const { return lines_; }
  std::size_t MaxLines() const { return max_lines_; }
  // At least 1; a smaller bound drops the oldest lines at once.
  void SetMaxLines(std::size_t max_lines);
  // How many lines have left the head of the pane for the bound since it was made.
  std::uint64_t Dropped() const { return dropped_; }
  // The pane's last line; empty when the pane holds none.
  const std::string& LastLine() const;
  bool Empty() const { return lines_.empty(); }

  // Greyed while the role is switched off; lines are still added.
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled) { enabled_ = enabled; }

  void SetChangeCheck(ChangeCheck check) { change_ = std::move(check); }
  void AddLineWatcher(LineWatcher watcher) { line_watchers_.push_back(std::move(watcher)); }

  // What a subscriber is told: each line added, and each clearing.
  struct Observer {
    LineWatcher line;
    ClearWatcher cleared;
  };
  // Ends its subscription when ended or destroyed; harmless once the pane is gone. Move-only.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept { *this = std::move(other); }
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription() { End(); }
    void End();
    bool Active() const;

   private:
    friend class LogPane;
    std::weak_ptr<std::vector<Subscriber>> list_;
    std::uint64_t id_ = 0;
  };
  struct Subscribed {
    std::vector<std::string> lines;  // the pane's lines when the subscription began
    Subscription handle;
  };
  // The pane's lines as they are now, and from now on every added line and clearing. The
  // pane may drop its oldest lines; the snapshot holds what it has.
  Subscribed Subscribe(Observer observer);

 private:
  struct Subscriber {
    std::uint64_t id;
    Observer observer;
  };
  template <class Call>
  void Notify(Call call);
  void Trim();

  std::deque<std::string> lines_;
  std::size_t max_lines_ = kDefaultMaxLines;
  std::uint64_t dropped_ = 0;
  bool enabled_ = true;
  ChangeCheck change_;
  std::vector<LineWatcher> line_watchers_;
  std::shared_ptr<std::vector<Subscriber>> subscribers_ = std::make_shared<std::vector<Subscriber>>();
  std::uint64_t next_id_ = 1;
};

// The end-of-conversation line and its test: a line whose first three characters are "---".
inline const char kEndOfConversation[] = "--- KONEC SPOJEN\xCD ---";
bool IsEndLine(const std::string& line);

// The entry header: an empty line, then the date as "dd.mm.yyyy " and the time as "hh:nn:ss".
void StartLogEntry(LogPane& pane);
std::string EntryDateTimeText();

}  // namespace ostrel
