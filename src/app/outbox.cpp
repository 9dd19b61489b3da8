#include "app/outbox.h"

#include <vector>

namespace ostrel {

Outbox::Outbox(DatagramSender& inner) : inner_(inner), thread_([this] { Run(); }) {}

Outbox::~Outbox() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  ready_.notify_one();
  thread_.join();
}

void Outbox::SetFailed(Failed failed) {
  std::lock_guard<std::mutex> lock(mutex_);
  failed_ = std::move(failed);
}

void Outbox::Send(const std::string& host, int port, const std::string& packet) {
  const bool lone = lone_;
  lone_ = false;
  const std::uint64_t after = commits_ != nullptr ? commits_->Latest() : 0;
  bool durable = after == 0 || commits_->Durable() >= after;
  if (lone && !durable) {
    // A lone answer's commits are synced here, as a full commit would have: one peer alone
    // waits no longer than it did. Should that fail, the outbox's thread waits for them.
    try {
      commits_->SyncAll();
      durable = true;
    } catch (const std::exception&) {
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing of earlier sends is still to go, and only this thread hands any over: sent
    // here, it keeps its place in the order. One that waits for the disk waits over there.
    if (lone && durable && items_.empty() && !sending_) {
      sending_ = true;
    } else {
      items_.push_back({host, port, packet, owner_, after});
      ready_.notify_one();
      return;
    }
  }
  try {
    inner_.Send(host, port, packet);
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex_);
    sending_ = false;
    drained_.notify_all();
    throw;  // told by the caller, as a send at once is
  }
  std::lock_guard<std::mutex> lock(mutex_);
  sending_ = false;
  drained_.notify_all();
}

void Outbox::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  drained_.wait(lock, [this] { return items_.empty() && !sending_; });
}

void Outbox::Run() {
  std::vector<Item> batch;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ready_.wait(lock, [this] { return stop_ || !items_.empty(); });
    if (items_.empty()) break;  // stopping, and everything went
    batch.assign(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
    items_.clear();
    sending_ = true;
    lock.unlock();
    for (Item& item : batch) {
      std::string not_lasting;
      if (item.after != 0 && !commits_->WaitDurable(item.after, &not_lasting)) {
        // What it tells of is not on the disk: it does not go.
        std::lock_guard<std::mutex> hold(mutex_);
        if (failed_) failed_(item.owner, not_lasting + "; the datagram was not sent");
        continue;
      }
      try {
        inner_.Send(item.host, item.port, item.packet);
      } catch (const std::exception& e) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (failed_) failed_(item.owner, e.what());
      } catch (...) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (failed_) failed_(item.owner, "unknown error");
      }
    }
    batch.clear();
    lock.lock();
    sending_ = false;
    if (items_.empty()) drained_.notify_all();
  }
  sending_ = false;
  drained_.notify_all();
}

}  // namespace ostrel
