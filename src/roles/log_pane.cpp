/*
 * Keeps a bounded queue of text lines and passes changes on. Adding stores the line, trims the
 * head, then runs the line watchers, the subscribers and last the change check; clearing skips the
 * line watchers. A subscription holds the subscriber list weakly and knows its entry by id, so it
 * can outlive the pane.
 */
#include "roles/log_pane.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace ostrel {

void LogPane::Add(std::string line) {
  lines_.push_back(std::move(line));
  Trim();
  for (auto& watch : line_watchers_) watch(lines_.back());
  const std::string& added = lines_.back();
  Notify([&added](const Observer& o) {
    if (o.line) o.line(added);
  });
  if (change_) change_();
}

void LogPane::SetMaxLines(std::size_t max_lines) {
  // Zero becomes 1, so the line just added survives the trim and lines_.back() is valid in Add.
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
  Notify([](const Observer& o) {
    if (o.cleared) o.cleared();
  });
  if (change_) change_();
}

template <class Call>
void LogPane::Notify(Call call) {
  // A subscriber may end its own or another subscription, or add one, while it is called:
  // the list is held alive and walked by id, so neither is skipped twice nor called ended.
  std::shared_ptr<std::vector<Subscriber>> list = subscribers_;
  if (list->empty()) return;
  // Ids only grow, so a subscriber joining during this walk gets an id of at least last and is
  // passed over; its snapshot already holds the line being told.
  std::uint64_t last = next_id_;
  std::uint64_t after = 0;
  for (;;) {
    // Searching from the start each time survives erasures: with ids 1, 2, 3, if 2 ends itself and
    // 1, the next search still finds 3.
    auto next = std::find_if(list->begin(), list->end(), [&](const Subscriber& s) {
      return s.id > after && s.id < last;
    });
    if (next == list->end()) break;
    after = next->id;
    Observer observer = next->observer;  // the entry may go while it runs
    call(observer);
  }
}

LogPane::Subscribed LogPane::Subscribe(Observer observer) {
  Subscribed s{std::vector<std::string>(lines_.begin(), lines_.end()), {}};
  std::uint64_t id = next_id_++;
  subscribers_->push_back({id, std::move(observer)});
  s.handle.list_ = subscribers_;
  s.handle.id_ = id;
  return s;
}

LogPane::Subscription& LogPane::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // The subscription held until now ends first, or its entry would stay in the list with no
    // handle to remove it.
    End();
    list_ = std::move(other.list_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void LogPane::Subscription::End() {
  if (auto list = list_.lock()) {
    std::erase_if(*list, [this](const Subscriber& s) { return s.id == id_; });
  }
  list_.reset();
  id_ = 0;
}

bool LogPane::Subscription::Active() const { return id_ != 0 && !list_.expired(); }

const std::string& LogPane::LastLine() const {
  static const std::string kNone;
  return lines_.empty() ? kNone : lines_.back();
}

// A line shorter than three characters, even an empty one, compares unequal.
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
