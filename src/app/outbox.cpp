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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing of earlier sends is still to go, and only this thread hands any over: sent
    // here, it keeps its place in the order.
    if (lone && items_.empty() && !sending_) {
      sending_ = true;
    } else {
      items_.push_back({host, port, packet, owner_});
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
