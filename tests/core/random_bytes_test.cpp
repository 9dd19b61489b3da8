// The one source of random bytes (core/random_bytes.h): every byte asked for is filled, however
// many the kernel gives at a time, and no two draws are alike.
#include "core/random_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

TEST(RandomBytesTest, FillsEveryByteAskedForAndNoMore) {
  // Past the 256 bytes one call is sure to give, and past the 32 MiB getrandom gives at most.
  for (std::size_t size : {0u, 1u, 8u, 255u, 256u, 257u, 4096u, (32u << 20) + 100u}) {
    SCOPED_TRACE(size);
    std::string buffer(size + 16, '\0');
    RandomBytes(buffer.data(), size);
    EXPECT_EQ(buffer.find_first_not_of('\0', size), std::string::npos) << "written past the end";
    // Sixteen bytes at the end all zero happen once in 2^128 draws.
    if (size >= 16) {
      const std::string tail = buffer.substr(size - 16, 16);
      EXPECT_NE(tail, std::string(16, '\0')) << "the end was left unfilled";
    }
  }
}

TEST(RandomBytesTest, NoTwoDrawsAreAlike) {
  std::string a(32, '\0'), b(32, '\0');
  RandomBytes(a.data(), a.size());
  RandomBytes(b.data(), b.size());
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace ostrel
