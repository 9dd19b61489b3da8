#include "app/opening_ahead.h"

namespace ostrel {

void DatagramAhead::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return finished_; });
}

void DatagramAhead::Finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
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
