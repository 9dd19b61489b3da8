#include "core/work_pool.h"

namespace ostrel {

WorkPool::WorkPool(unsigned threads) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

WorkPool::~WorkPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

std::shared_ptr<WorkPool::Strand> WorkPool::MakeStrand() { return std::make_shared<Strand>(); }

void WorkPool::Post(const std::shared_ptr<Strand>& strand, Job job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    strand->jobs_.push_back(std::move(job));
    if (strand->queued_or_running_) return;  // it runs the job after the ones before it
    strand->queued_or_running_ = true;
    runnable_.push_back(strand);
  }
  ready_.notify_one();
}

void WorkPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ready_.wait(lock, [this] { return ending_ || !runnable_.empty(); });
    if (runnable_.empty()) return;  // ending, and nothing is left to run
    std::shared_ptr<Strand> strand = std::move(runnable_.front());
    runnable_.pop_front();
    Job job = std::move(strand->jobs_.front());
    strand->jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // The job says what came of it through what it fills; nothing else is to be done here.
    }
    job = nullptr;  // what it holds goes before the lock is taken again
    lock.lock();
    if (strand->jobs_.empty()) {
      strand->queued_or_running_ = false;
    } else {
      runnable_.push_back(std::move(strand));  // its next job, after the other strands' turn
      ready_.notify_one();
    }
  }
}

unsigned DefaultWorkThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

}  // namespace ostrel
