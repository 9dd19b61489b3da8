#pragma once
// Secrets in memory: the one scrub and the one type that holds a secret's bytes.
//
// Scrub overwrites memory with zeros in a way the optimiser may not drop. Secret holds the
// bytes of a key, a key text, a password or a HASH code in a heap buffer of its own, and
// scrubs every buffer it lets go: when it is destroyed, cleared, assigned to, moved from or
// grown. Copies out of it are made only on purpose: view() lends the bytes, and a std::string
// made of that view is the caller's to scrub.
//
// Threads: a Secret is used by one thread at a time, like a std::string.
#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel {

// Sets Size bytes at Data to zero; the stores are kept even when nothing reads them after.
void Scrub(void* data, std::size_t size) noexcept;

// Scrubs a text's characters and empties it (its buffer, scrubbed, stays with it).
void Scrub(std::string& text) noexcept;

class Secret {
 public:
  static constexpr std::size_t npos = std::string_view::npos;

  Secret() noexcept = default;
  explicit Secret(std::string_view bytes);
  explicit Secret(const char* bytes) : Secret(std::string_view(bytes)) {}
  // Takes the bytes of Text and scrubs Text's buffer, so no copy of them stays behind there.
  explicit Secret(std::string&& text);
  Secret(std::size_t count, char ch);

  Secret(const Secret& other);
  Secret(Secret&& other) noexcept;
  Secret& operator=(const Secret& other);
  Secret& operator=(Secret&& other) noexcept;
  ~Secret();

  // The bytes of Bytes in place of these (whose buffer is scrubbed first).
  Secret& assign(std::string_view bytes);
  Secret& operator=(const std::string& text) { return assign(text); }
  Secret& operator=(const char* text) { return assign(text); }
  // A text handed over whole: its bytes are taken and its buffer scrubbed.
  Secret& operator=(std::string&& text);

  const char* data() const noexcept { return data_ != nullptr ? data_ : ""; }
  char* data() noexcept { return data_ != nullptr ? data_ : empty_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t length() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  std::string_view view() const noexcept { return {data(), size_}; }

  char operator[](std::size_t i) const noexcept { return data_[i]; }
  char& operator[](std::size_t i) noexcept { return data_[i]; }
  char back() const noexcept { return data_[size_ - 1]; }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size_; }

  // Scrubs the bytes; the buffer is kept for the next ones.
  void clear() noexcept;
  // Room for Count bytes; a new buffer takes the bytes and the old one is scrubbed.
  void reserve(std::size_t count);
  void resize(std::size_t count, char ch = '\0');
  Secret& append(std::string_view bytes);
  Secret& append(const Secret& bytes) { return append(bytes.view()); }
  Secret& append(std::size_t count, char ch);
  void push_back(char ch) { append(1, ch); }
  Secret& operator+=(std::string_view bytes) { return append(bytes); }
  Secret& operator+=(const Secret& bytes) { return append(bytes.view()); }
  Secret& operator+=(char ch) { return append(1, ch); }

  Secret substr(std::size_t pos, std::size_t count = npos) const;
  std::size_t find(char ch, std::size_t pos = 0) const noexcept { return view().find(ch, pos); }
  // As std::string_view::compare; equality is better asked with ==, which takes the same time
  // however early two secrets of one length differ.
  int compare(std::string_view other) const noexcept { return view().compare(other); }
  int compare(const Secret& other) const noexcept { return view().compare(other.view()); }

  friend bool operator==(const Secret& a, const Secret& b) noexcept { return Equal(a.view(), b.view()); }
  friend bool operator==(const Secret& a, std::string_view b) noexcept { return Equal(a.view(), b); }

  void swap(Secret& other) noexcept;

 private:
  static bool Equal(std::string_view a, std::string_view b) noexcept;
  // Moves the bytes to a buffer of at least Count bytes, scrubbing and freeing the old one.
  void Grow(std::size_t count);
  void Release() noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  // What data() lends while no buffer is held: never written, since nothing fits in it.
  static inline char empty_[1] = {};
};

inline void swap(Secret& a, Secret& b) noexcept { a.swap(b); }

}  // namespace ostrel
