#include "app/opening_ahead.h"

#include <chrono>

namespace ostrel {

void DatagramAhead::Wait() {
  // An opening takes some tens of microseconds: the engine looks for about that long before
  // it sleeps, so that the thread that finishes need not wake it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
  for (int i = 0; !finished_.load(); ++i) {
    if ((i & 63) == 63 && std::chrono::steady_clock::now() >= until) break;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  if (finished_.load()) return;
  waiting_.store(true);
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return finished_.load(); });
}

void DatagramAhead::Finish() {
  finished_.store(true);
  if (!waiting_.load()) return;  // the waiter sees it before it sleeps
  std::lock_guard<std::mutex> lock(mutex_);
  done_.notify_all();
}

OpeningAhead::OpeningAhead(int threads) {
  const unsigned count = threads > 0 ? static_cast<unsigned>(threads) : DefaultWorkThreads();
  if (count > 1) pool_ = std::make_unique<WorkPool>(count);
}

std::shared_ptr<DatagramAhead> OpeningAhead::Begin(const std::string& strand, OpenAheadRequest request) {
  if (!pool_) return nullptr;
  SenderStrand& s = strands_[strand];
  if (!s.strand) {
    s.strand = pool_->MakeStrand();
    s.learned = std::make_shared<OpenAheadStrand>();
  }
  ++s.unhandled;
  auto ahead = std::make_shared<DatagramAhead>();
  ahead->strand = strand;
  auto job = [ahead, learned = s.learned, request = std::make_shared<OpenAheadRequest>(std::move(request))] {
    OpenAhead(*request, *learned, ahead->openings);
    ahead->Finish();
  };
  pool_->Post(s.strand, std::move(job));
  return ahead;
}

void OpeningAhead::Handled(const DatagramAhead& ahead) {
  auto it = strands_.find(ahead.strand);
  if (it == strands_.end()) return;
  if (--it->second.unhandled == 0) strands_.erase(it);
}

}  // namespace ostrel
