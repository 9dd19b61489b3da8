#pragma once
// The engine's opening ahead: as each datagram is taken from its socket, what opening it
// takes (TForm1::OpenAheadOf) goes to a pool of threads, one strand per sender and role, so
// that the RSA work of many peers' datagrams runs side by side on the cores while the engine
// thread still handles every datagram in its order. A handling waits for its datagram's
// opening ahead to end (it has mostly ended long before), then opens the datagram as always,
// taking the private operations from it (transport/openings_ahead.h).
//
// Threads: Begin and Handled on the engine thread; DatagramAhead::Wait there too. The jobs run
// on the pool's threads and touch only their request, their strand's state and the
// DatagramAhead they fill.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/work_pool.h"
#include "roles/open_ahead.h"
#include "transport/openings_ahead.h"

namespace ostrel {

struct DatagramAhead {
  OpeningsAhead openings;  // read only once Wait has returned
  std::string strand;      // the sender's strand it belongs to

  // Until the opening has ended: a short look first, then asleep.
  void Wait();
  void Finish();

 private:
  std::atomic<bool> finished_{false};
  std::atomic<bool> waiting_{false};
  std::mutex mutex_;
  std::condition_variable done_;
};

class OpeningAhead {
 public:
  // Threads as [Engine] Threads has it: 0 one per core; 1 (or a machine of one core) none,
  // and Begin begins nothing.
  explicit OpeningAhead(int threads);
  bool On() const { return pool_ != nullptr; }
  unsigned Threads() const { return pool_ ? pool_->Threads() : 0; }

  // Begins the opening of Request on Strand's turn; what the handling takes it from.
  std::shared_ptr<DatagramAhead> Begin(const std::string& strand, OpenAheadRequest request);
  // Ahead's datagram was handled (or dropped): its strand is forgotten with its last one.
  void Handled(const DatagramAhead& ahead);
  std::size_t Strands() const { return strands_.size(); }

 private:
  struct SenderStrand {
    std::shared_ptr<WorkPool::Strand> strand;
    std::shared_ptr<OpenAheadStrand> learned;
    std::size_t unhandled = 0;
  };
  std::unique_ptr<WorkPool> pool_;
  std::unordered_map<std::string, SenderStrand> strands_;
};

}  // namespace ostrel
