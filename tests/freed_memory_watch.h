#pragma once
// Whether a secret was left in memory that the program gave back. Include this header from one
// source file of a test program only: it replaces that program's global operator new and
// delete, which keep each block's size in front of it so that every block can be looked at
// whole as it is freed, however it is freed (sized or not).
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace ostrel::testing {

namespace freed_memory_detail {

inline constexpr std::size_t kHeader = alignof(std::max_align_t);
inline std::atomic<const std::string*> watched{nullptr};
inline std::atomic<bool> seen{false};

// Out of line, so the compiler does not pair malloc and free across the replaced operators.
__attribute__((noinline)) inline void* Allocate(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  return block + kHeader;
}

__attribute__((noinline)) inline void Release(void* p) {
  if (p == nullptr) return;
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  if (const std::string* secret = watched.load()) {
    std::size_t size;
    std::memcpy(&size, block, sizeof size);
    // Without its first byte: clearing a text zeroes only that one, and leaves the rest.
    if (secret->size() > 1 && memmem(p, size, secret->data() + 1, secret->size() - 1) != nullptr) {
      seen = true;
    }
  }
  std::free(block);
}

}  // namespace freed_memory_detail

// While one lives, every block freed is searched for Secret, all but its first byte. The watch
// keeps its own copy of Secret, made before the watch begins and freed after it ends.
class FreedMemoryWatch {
 public:
  explicit FreedMemoryWatch(std::string_view secret) : needle_(secret) {
    freed_memory_detail::seen = false;
    freed_memory_detail::watched = &needle_;
  }
  ~FreedMemoryWatch() { freed_memory_detail::watched = nullptr; }
  FreedMemoryWatch(const FreedMemoryWatch&) = delete;
  FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;

  // Whether a block freed since the watch began still held the secret.
  bool SawSecret() const { return freed_memory_detail::seen; }

 private:
  const std::string needle_;
};

}  // namespace ostrel::testing

void* operator new(std::size_t size) {
  if (void* p = ostrel::testing::freed_memory_detail::Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return ostrel::testing::freed_memory_detail::Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return ostrel::testing::freed_memory_detail::Allocate(size);
}
void operator delete(void* p) noexcept { ostrel::testing::freed_memory_detail::Release(p); }
void operator delete[](void* p) noexcept { ostrel::testing::freed_memory_detail::Release(p); }
void operator delete(void* p, std::size_t) noexcept {
  ostrel::testing::freed_memory_detail::Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  ostrel::testing::freed_memory_detail::Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  ostrel::testing::freed_memory_detail::Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  ostrel::testing::freed_memory_detail::Release(p);
}
