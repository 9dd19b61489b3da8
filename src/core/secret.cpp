#include "core/secret.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <utility>

namespace ostrel {

void Scrub(void* data, std::size_t size) noexcept {
  if (data == nullptr || size == 0) return;
  std::memset(data, 0, size);
  // The empty asm may read the memory behind Data, so the stores above must happen.
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

void Scrub(std::string& text) noexcept {
  // The whole buffer: a text that shrank keeps old bytes past its end.
  Scrub(text.data(), text.capacity());
  text.clear();
}

namespace {

char* Allocate(std::size_t count) { return static_cast<char*>(::operator new(count)); }

// Whether P points into the Capacity bytes at Buffer (compared as std::less orders pointers,
// which holds for pointers into different objects too).
bool Within(const char* p, const char* buffer, std::size_t capacity) {
  std::less<const char*> before;
  return buffer != nullptr && !before(p, buffer) && before(p, buffer + capacity);
}

void Free(char* p, std::size_t capacity) noexcept {
  if (p == nullptr) return;
  Scrub(p, capacity);
  ::operator delete(p);
}

}  // namespace

Secret::Secret(std::string_view bytes) { append(bytes); }

Secret::Secret(std::string&& text) {
  append(text);
  Scrub(text);
}

Secret::Secret(std::size_t count, char ch) { append(count, ch); }

Secret::Secret(const Secret& other) { append(other.view()); }

Secret::Secret(Secret&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Secret& Secret::operator=(const Secret& other) {
  if (this != &other) assign(other.view());
  return *this;
}

Secret& Secret::operator=(std::string&& text) {
  assign(text);
  Scrub(text);
  return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

Secret::~Secret() { Release(); }

void Secret::Release() noexcept {
  Free(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

Secret& Secret::assign(std::string_view bytes) {
  // Bytes may lie in this buffer (a piece of this secret): copied before the scrub.
  if (!bytes.empty() && Within(bytes.data(), data_, capacity_)) {
    Secret piece(bytes);
    swap(piece);
    return *this;
  }
  clear();
  return append(bytes);
}

void Secret::clear() noexcept {
  Scrub(data_, size_);
  size_ = 0;
}

void Secret::Grow(std::size_t count) {
  if (count <= capacity_) return;
  const std::size_t grown = std::max({count, 2 * capacity_, std::size_t{32}});
  char* fresh = Allocate(grown);
  if (size_ != 0) std::memcpy(fresh, data_, size_);
  Free(data_, capacity_);
  data_ = fresh;
  capacity_ = grown;
}

void Secret::reserve(std::size_t count) { Grow(count); }

void Secret::resize(std::size_t count, char ch) {
  if (count <= size_) {
    Scrub(data_ + count, size_ - count);
    size_ = count;
    return;
  }
  append(count - size_, ch);
}

Secret& Secret::append(std::string_view bytes) {
  if (bytes.empty()) return *this;
  if (size_ + bytes.size() > capacity_ && Within(bytes.data(), data_, capacity_)) {
    // A piece of this secret, whose buffer is about to go.
    Secret piece(bytes);
    return append(piece.view());
  }
  Grow(size_ + bytes.size());
  std::memmove(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  return *this;
}

Secret& Secret::append(std::size_t count, char ch) {
  if (count == 0) return *this;
  Grow(size_ + count);
  std::memset(data_ + size_, ch, count);
  size_ += count;
  return *this;
}

Secret Secret::substr(std::size_t pos, std::size_t count) const {
  if (pos > size_) throw std::out_of_range("Secret::substr");
  return Secret(view().substr(pos, count));
}

void Secret::swap(Secret& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
}

bool Secret::Equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return differ == 0;
}

}  // namespace ostrel
