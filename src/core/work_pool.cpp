#include "core/work_pool.h"

#include <chrono>

namespace ostrel {
namespace {

// A thread that finds nothing to do looks again for this long before it sleeps, so a pool
// that is kept busy is not woken for every job (a wake-up costs the poster a system call and
// the woken thread its way back onto a core), and at most this many threads look so at once.
constexpr auto kLookBeforeSleeping = std::chrono::microseconds(50);
constexpr int kMostLooking = 2;

}  // namespace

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
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    strand->jobs_.push_back(std::move(job));
    if (strand->queued_or_running_) return;  // it runs the job after the ones before it
    strand->queued_or_running_ = true;
    runnable_.push_back(strand);
    runnable_count_.store(runnable_.size(), std::memory_order_release);
    // A thread that is looking takes it without being woken.
    wake = sleeping_ > 0 && looking_.load(std::memory_order_acquire) == 0;
  }
  if (wake) ready_.notify_one();
}

bool WorkPool::LookForWork() {
  if (looking_.fetch_add(1, std::memory_order_acq_rel) >= kMostLooking) {
    looking_.fetch_sub(1, std::memory_order_acq_rel);
    return false;
  }
  const auto until = std::chrono::steady_clock::now() + kLookBeforeSleeping;
  bool found = false;
  for (int i = 0; !found; ++i) {
    found = runnable_count_.load(std::memory_order_acquire) > 0;
    if (!found && (i & 63) == 63 && std::chrono::steady_clock::now() >= until) break;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  looking_.fetch_sub(1, std::memory_order_acq_rel);
  return found;
}

void WorkPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (runnable_.empty() && !ending_) {
      lock.unlock();
      LookForWork();
      lock.lock();
    }
    if (runnable_.empty() && !ending_) {
      ++sleeping_;
      ready_.wait(lock, [this] { return ending_ || !runnable_.empty(); });
      --sleeping_;
    }
    if (runnable_.empty()) return;  // ending, and nothing is left to run
    std::shared_ptr<Strand> strand = std::move(runnable_.front());
    runnable_.pop_front();
    runnable_count_.store(runnable_.size(), std::memory_order_release);
    if (!runnable_.empty() && sleeping_ > 0 && looking_.load(std::memory_order_acquire) == 0) {
      ready_.notify_one();  // more than this thread can take: another one starts on it
    }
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
      runnable_count_.store(runnable_.size(), std::memory_order_release);
    }
  }
}

unsigned DefaultWorkThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

}  // namespace ostrel
