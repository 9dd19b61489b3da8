// Scrub and Secret: the bytes of a secret are gone from every buffer a Secret lets go, however
// it lets it go, and a scrub of memory that is never read again still happens.
#include "core/secret.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "freed_memory_watch.h"

namespace ostrel {
namespace {

using testing::FreedMemoryWatch;

// Longer than any small-string buffer, so every copy of it lives on the heap.
const std::string kSecret = "session key 7F3A9C0E5B1D and then a tail past the small buffer";
const std::string kOther = "another secret of the same kind, also longer than a small buffer";

// Every byte of [data, data + size), read so the compiler must fetch each one.
bool AllZero(const char* data, std::size_t size) {
  const volatile char* p = data;
  for (std::size_t i = 0; i < size; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

TEST(Scrub, ZeroesEveryByteOfALiveBuffer) {
  auto buffer = std::make_unique<char[]>(kSecret.size());
  std::memcpy(buffer.get(), kSecret.data(), kSecret.size());
  Scrub(buffer.get(), kSecret.size());
  EXPECT_TRUE(AllZero(buffer.get(), kSecret.size()));
  Scrub(nullptr, 0);  // nothing to do, and no fault
}

// A store to memory that is freed right after is the store an optimiser drops first.
TEST(Scrub, IsKeptWhenTheMemoryIsFreedRightAfter) {
  FreedMemoryWatch watch(kSecret);
  char* block = new char[kSecret.size()];
  std::memcpy(block, kSecret.data(), kSecret.size());
  Scrub(block, kSecret.size());
  delete[] block;
  EXPECT_FALSE(watch.SawSecret());
}

TEST(Scrub, ATextIsScrubbedToItsCapacityAndEmptied) {
  std::string text = kSecret;
  const char* buffer = text.data();
  const std::size_t capacity = text.capacity();
  text.resize(4);  // the old bytes past the end stay in the buffer
  Scrub(text);
  EXPECT_TRUE(text.empty());
  ASSERT_EQ(text.data(), buffer);
  EXPECT_TRUE(AllZero(buffer, capacity));
}

// The watch sees what a plain std::string leaves behind, so its silence below means something.
TEST(Secret, TheWatchSeesAPlainTextLeftInFreedMemory) {
  FreedMemoryWatch watch(kSecret);
  { std::string plain(kSecret); }
  EXPECT_TRUE(watch.SawSecret());
}

// Each way a Secret lets a buffer go, with kSecret in it.
TEST(Secret, NoBufferItLetsGoHoldsTheSecret) {
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"destroyed", [] { Secret s(kSecret); }},
      {"destroyed on the heap", [] { delete new Secret(kSecret); }},
      {"move-assigned over", [] {
         Secret s(kSecret);
         s = Secret(kOther);
       }},
      {"copy-assigned over by a longer one (a new buffer)", [] {
         Secret s(kSecret);
         s = Secret(kOther + kOther);
       }},
      {"copy-assigned over by a shorter one, then destroyed", [] {
         Secret s(kSecret);
         const Secret shorter("short");
         s = shorter;
       }},
      {"grown by appending", [] {
         Secret s(kSecret);
         for (int i = 0; i < 8; ++i) s.append(kOther);
       }},
      {"grown by reserve", [] {
         Secret s(kSecret);
         s.reserve(s.capacity() * 4);
       }},
      {"grown by appending a piece of itself", [] {
         Secret s(kSecret);
         s.append(s.view());
       }},
      {"assigned a piece of itself", [] {
         Secret s(kSecret);
         s.assign(s.view().substr(1));
       }},
      {"shrunk, cleared, destroyed", [] {
         Secret s(kSecret);
         s.resize(3);
         s.clear();
       }},
      {"moved from, both destroyed", [] {
         Secret s(kSecret);
         Secret t(std::move(s));
       }},
      {"taking a text handed over", [] {
         std::string text(kSecret);
         Secret s(std::move(text));
       }},
      {"assigned a text handed over", [] {
         std::string text(kSecret);
         Secret s;
         s = std::move(text);
       }},
      {"substr of it destroyed", [] {
         const Secret s(kSecret);
         Secret tail = s.substr(2);
       }},
      {"swapped, both destroyed", [] {
         Secret a(kSecret), b(kOther);
         swap(a, b);
       }},
  };
  for (const Case& c : cases) {
    FreedMemoryWatch watch(kSecret);
    c.run();
    EXPECT_FALSE(watch.SawSecret()) << c.name;
  }
}

TEST(Secret, AMovedFromSecretIsEmptyAndTheBytesGoWithTheMove) {
  Secret s(kSecret);
  const char* buffer = s.data();
  Secret t(std::move(s));
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.capacity(), 0u);
  EXPECT_EQ(s.view(), "");
  EXPECT_EQ(t.data(), buffer) << "taken over, not copied";
  EXPECT_EQ(t, kSecret);
  Secret u("held before");
  u = std::move(t);
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(u, kSecret);
  s = std::move(u);  // a moved-from Secret takes a value again
  EXPECT_EQ(s, kSecret);
}

// Bytes the Secret keeps in its own buffer past its end are scrubbed when they are replaced.
TEST(Secret, ReplacedBytesInTheSameBufferAreScrubbed) {
  struct Case {
    const char* name;
    std::function<void(Secret&)> replace;
    std::string_view left;
  };
  const Case cases[] = {
      {"copy-assigned a shorter one", [](Secret& s) {
         const Secret shorter("abc");
         s = shorter;
       }, "abc"},
      {"assigned a shorter text", [](Secret& s) { s.assign("ab"); }, "ab"},
      {"cleared", [](Secret& s) { s.clear(); }, ""},
      {"resized down", [](Secret& s) { s.resize(5); }, std::string_view(kSecret).substr(0, 5)},
  };
  for (const Case& c : cases) {
    Secret s(kSecret);
    const char* buffer = s.data();
    const std::size_t capacity = s.capacity();
    c.replace(s);
    ASSERT_EQ(s.data(), buffer) << c.name << ": the buffer is kept";
    EXPECT_EQ(s.view(), c.left) << c.name;
    EXPECT_TRUE(AllZero(buffer + s.size(), capacity - s.size())) << c.name;
  }
}

TEST(Secret, TakingATextScrubsTheText) {
  std::string text(kSecret);
  const char* buffer = text.data();
  const std::size_t capacity = text.capacity();
  Secret s(std::move(text));
  EXPECT_EQ(s, kSecret);
  EXPECT_TRUE(text.empty());
  ASSERT_EQ(text.data(), buffer);
  EXPECT_TRUE(AllZero(buffer, capacity));
  // A text the caller keeps is copied and left as it is.
  const std::string kept(kOther);
  s = kept;
  EXPECT_EQ(kept, kOther);
  EXPECT_EQ(s, kOther);
}

TEST(Secret, ReadsAndComparesAsAText) {
  Secret s("modulus:exponent");
  EXPECT_EQ(s.size(), 16u);
  EXPECT_EQ(s.find(':'), 7u);
  EXPECT_EQ(s.substr(8), Secret("exponent"));
  EXPECT_EQ(s.substr(0, 7).view(), "modulus");
  EXPECT_THROW(s.substr(17), std::out_of_range);
  EXPECT_TRUE(s == "modulus:exponent");
  EXPECT_FALSE(s == "modulus:exponenT");
  EXPECT_FALSE(s == "modulus:expone");
  EXPECT_LT(s.compare("n"), 0);
  EXPECT_EQ(s.compare(Secret("modulus:exponent")), 0);
  s += ':';
  s.append(2, 'x').append(Secret("yz"));
  EXPECT_EQ(s.view(), "modulus:exponent:xxyz");
  const Secret empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_STREQ(empty.data(), "");
  EXPECT_EQ(Secret(3, '\0').size(), 3u);
}

}  // namespace
}  // namespace ostrel
