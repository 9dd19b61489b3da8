#pragma once
// A fixed set of worker threads for work that needs nothing but what it is given (the
// opening of datagrams ahead of their turn). Work goes on a strand: the jobs of one strand
// run one after the other in the order they were posted, those of different strands side by
// side. A job that throws has its exception dropped: jobs report through what they fill.
//
// Threads: MakeStrand and Post from any thread; the jobs run on the pool's threads. The
// destructor ends the threads once the jobs posted so far have run.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel {

class WorkPool {
 public:
  class Strand;
  using Job = std::function<void()>;

  // Threads at least 1.
  explicit WorkPool(unsigned threads);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  unsigned Threads() const { return static_cast<unsigned>(threads_.size()); }
  std::shared_ptr<Strand> MakeStrand();
  void Post(const std::shared_ptr<Strand>& strand, Job job);

 private:
  void Work();
  // Looks for a runnable strand for a short while without the lock; whether one came.
  bool LookForWork();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<Strand>> runnable_;  // strands with a job and none running
  bool ending_ = false;
  int sleeping_ = 0;                          // threads waiting on ready_ (under the mutex)
  std::atomic<std::size_t> runnable_count_{0};  // runnable_.size(), for the threads that look
  std::atomic<int> looking_{0};               // threads looking for work before they sleep
  std::vector<std::thread> threads_;
};

class WorkPool::Strand {
 private:
  friend class WorkPool;
  std::deque<Job> jobs_;  // under the pool's mutex
  bool queued_or_running_ = false;
};

// The number of threads a setting of 0 stands for: the processor's cores, at least 1.
unsigned DefaultWorkThreads();

}  // namespace ostrel
