#pragma once
// The check that state of one thread is touched only from that thread: a ThreadOwner
// remembers the thread that holds it (the first to touch it, or the one that takes it with
// Bind) and aborts the process, naming both threads, when another touches it meanwhile.
// Release lets it go, so the next toucher holds it: the engine takes the role state for the
// time its loop runs, and the server's owner has it before and after.
//
// Compiled in for the sanitizer builds only (OSTREL_THREAD_CHECKS, set with OSTREL_SANITIZE);
// elsewhere every part of this file is empty and costs nothing.
//
// OwnedByOneThread<T, "name"> gives T (a struct of such state) an owner that T's members find by
// their own address (ThreadOwnerOf), so a member type checks every access without T naming
// each member: while T is built its extent is noted for the building thread, and a member
// built inside that extent takes T's owner. A member built anywhere else checks nothing.
#include <cstddef>

#if defined(OSTREL_THREAD_CHECKS)
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#endif

namespace ostrel {

// A name given as a template argument: what an owner's abort message calls its state.
template <std::size_t N>
struct OwnerName {
  constexpr OwnerName(const char (&text)[N]) {
    for (std::size_t i = 0; i < N; ++i) chars[i] = text[i];
  }
  char chars[N];
};

#if defined(OSTREL_THREAD_CHECKS)

class ThreadOwner {
 public:
  explicit ThreadOwner(const char* what) : what_(what) {}
  ThreadOwner(const ThreadOwner&) = delete;
  ThreadOwner& operator=(const ThreadOwner&) = delete;

  // Aborts unless the calling thread holds this owner; an owner nobody holds is taken.
  void Check() const {
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id held = holder_.load(std::memory_order_acquire);
    if (held == self) return;
    if (held == std::thread::id() &&
        holder_.compare_exchange_strong(held, self, std::memory_order_acq_rel)) {
      return;
    }
    std::ostringstream text;
    text << "ostrel: " << what_ << " touched from thread " << self << ", held by thread " << held
         << "\n";
    std::fputs(text.str().c_str(), stderr);
    std::abort();
  }
  // The calling thread takes it, whoever held it: a hand-over its callers order themselves.
  void Bind() { holder_.store(std::this_thread::get_id(), std::memory_order_release); }
  void Release() { holder_.store(std::thread::id(), std::memory_order_release); }

 private:
  const char* what_;
  mutable std::atomic<std::thread::id> holder_{};
};

namespace thread_owner_detail {
struct Extent {
  const void* begin = nullptr;
  std::size_t size = 0;
  const ThreadOwner* owner = nullptr;
};
inline thread_local Extent building;
}  // namespace thread_owner_detail

// The owner of the OwnedByOneThread object Member lies in, when it was being built on this
// thread; nullptr for a member of nothing owned.
inline const ThreadOwner* ThreadOwnerOf(const void* member) {
  const auto& e = thread_owner_detail::building;
  const auto* at = static_cast<const char*>(member);
  const auto* begin = static_cast<const char*>(e.begin);
  if (e.owner == nullptr || at < begin || at >= begin + e.size) return nullptr;
  return e.owner;
}

template <class T, OwnerName Name>
class OwnedByOneThread {
 public:
  OwnedByOneThread() : owner_(Name.chars) {
    thread_owner_detail::building = {this, sizeof(T), &owner_};
  }
  ~OwnedByOneThread() {
    if (thread_owner_detail::building.owner == &owner_) thread_owner_detail::building = {};
  }
  OwnedByOneThread(const OwnedByOneThread&) = delete;
  OwnedByOneThread& operator=(const OwnedByOneThread&) = delete;

  ThreadOwner& Owner() const { return owner_; }

 private:
  mutable ThreadOwner owner_;
};

// What a member keeps of its owner: Check aborts a touch from a thread other than the holder's.
class ThreadOwnerLink {
 public:
  explicit ThreadOwnerLink(const void* member) : owner_(ThreadOwnerOf(member)) {}
  void Check() const {
    if (owner_) owner_->Check();
  }

 private:
  const ThreadOwner* owner_;
};

#else  // no checks: empty types, inline no-ops

class ThreadOwner {
 public:
  explicit ThreadOwner(const char*) {}
  void Check() const {}
  void Bind() {}
  void Release() {}
};

template <class T, OwnerName Name>
class OwnedByOneThread {
 public:
  ThreadOwner& Owner() const {
    static ThreadOwner none("");
    return none;
  }
};

class ThreadOwnerLink {
 public:
  explicit ThreadOwnerLink(const void*) {}
  void Check() const {}
};

#endif

// Holds Owner for the calling thread while it lives, then lets it go.
class ThreadOwnerScope {
 public:
  explicit ThreadOwnerScope(ThreadOwner& owner) : owner_(owner) { owner_.Bind(); }
  ~ThreadOwnerScope() { owner_.Release(); }
  ThreadOwnerScope(const ThreadOwnerScope&) = delete;
  ThreadOwnerScope& operator=(const ThreadOwnerScope&) = delete;

 private:
  ThreadOwner& owner_;
};

}  // namespace ostrel
