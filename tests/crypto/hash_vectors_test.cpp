// Known answers of the published standards (tests/data/*.vec), each checked whole, after a
// restart of the same object and split across several AddData calls; then OpenSSL as an
// oracle for random lengths. The SHA classes run on both paths: CPU instructions and portable.
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/hash_md4.h"
#include "crypto/string_format.h"

namespace ostrel {
namespace {

// One known answer. The line field holds the 1-based number of its Text line, which the trace of a
// failed comparison prints next to the file name.
struct Vector {
  std::string text;
  std::string digest;  // lower-case hexadecimal
  int line;
};

// Reads line by line and keeps the vector under construction in v: a Text line starts a new one, a
// Repeat line multiplies its text and a Digest line completes and stores it. The order in the file
// therefore matters, and lines with other beginnings are passed over. An unreadable file records a
// failure here and yields an empty list, which the caller's minimum count then stops.
std::vector<Vector> ReadVectors(const std::string& file) {
  std::ifstream in(std::string(OSTREL_TEST_DATA) + "/" + file);
  EXPECT_TRUE(in) << "cannot read " << file;
  std::vector<Vector> out;
  Vector v;
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    // Removes one space after the equals sign and no more, so a message that begins with spaces
    // keeps the rest of them. The argument is the length of the matched prefix, so a line that
    // ends at the equals sign gives an empty value, which is how the empty message is written.
    auto value = [&line](std::size_t at) {
      std::string s = line.substr(at);
      return s.empty() || s[0] != ' ' ? s : s.substr(1);
    };
    if (line.rfind("Text =", 0) == 0) {
      v = Vector{value(6), {}, n};
    } else if (line.rfind("Repeat =", 0) == 0) {
      // The unit is copied out first because the loop appends to the text it came from. With the
      // text "ab" and a count of 3 the result is "ababab"; a count of 0 leaves an empty text.
      std::string unit = v.text;
      std::size_t times = std::stoul(value(8));
      v.text.clear();
      for (std::size_t i = 0; i < times; ++i) v.text += unit;
    } else if (line.rfind("Digest =", 0) == 0) {
      v.digest = value(8);
      out.push_back(v);
    }
  }
  return out;
}

// Format 1016 writes lower-case digits, the case in which the vector files hold their digests, so
// the strings compare directly.
std::string Hex(const std::string& bytes) { return BinaryToFormat(bytes, 1016); }

// Feeds the text in steps of piece bytes, the last one shortened to what is left: 130 bytes in
// pieces of 64 go in as 64, 64 and 2. The piece must be above zero or the loop never advances,
// which is why the one-call case passes size() + 1, valid for the empty text too. An empty text
// makes no AddData call at all.
std::string DigestInPieces(THash& hash, const std::string& text, std::size_t piece) {
  hash.StartDigest();
  for (std::size_t at = 0; at < text.size(); at += piece) {
    hash.AddData(text.data() + at, static_cast<int>(std::min(piece, text.size() - at)));
  }
  hash.FinishDigest();
  return hash.Digest();
}

// The class is held as a function to call, so it is fetched when the test runs and not while the
// parameter table is built.
struct Suite {
  const char* file;
  THashClass (*cls)();
  bool sha;  // also run without the CPU's SHA instructions
};

class HashVectors : public ::testing::TestWithParam<Suite> {
 protected:
  // The switch is not part of any hash object and outlasts the test. Restoring it here covers a
  // test that a fatal assertion ended while the portable path was selected.
  void TearDown() override { SetShaInstructionsAllowed(true); }
};

TEST_P(HashVectors, MatchWholeRestartedAndSplit) {
  const Suite& suite = GetParam();
  std::vector<Vector> vectors = ReadVectors(suite.file);
  // A missing or cut-off file would otherwise pass, since the loop below would have little or
  // nothing to compare.
  ASSERT_GE(vectors.size(), 7u);
  for (bool cpu : {true, false}) {
    // A suite without a separate portable path would only repeat its first pass.
    if (!cpu && !suite.sha) continue;
    SetShaInstructionsAllowed(cpu);
    // One object serves the whole list, so state left by one vector would spoil the digest of the
    // next.
    std::unique_ptr<THash> hash = suite.cls()->Create();
    for (const Vector& v : vectors) {
      SCOPED_TRACE(std::string(suite.file) + ":" + std::to_string(v.line) +
                   (cpu ? "" : " portable"));
      EXPECT_EQ(Hex(suite.cls()->DigestOfText(v.text)), v.digest);
      // The same object again: StartDigest must reset everything.
      EXPECT_EQ(Hex(DigestInPieces(*hash, v.text, v.text.size() + 1)), v.digest);
      if (v.text.size() < 1000) {
        // The sizes surround the 64-byte block: 1 and 3 fill a block slowly, 64 hits its end each
        // time, and 63 and 65 move the boundary by one byte with each call.
        for (std::size_t piece : {1, 3, 63, 64, 65}) {
          EXPECT_EQ(Hex(DigestInPieces(*hash, v.text, piece)), v.digest) << "pieces " << piece;
        }
      } else {
        // Long texts get one large piece size to keep the number of calls small. 4093 is 63 blocks
        // and 61 bytes, so successive calls begin at different places within a block.
        EXPECT_EQ(Hex(DigestInPieces(*hash, v.text, 4093)), v.digest);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Published, HashVectors,
    ::testing::Values(Suite{"md4.vec", &THash_MD4::Class, false},
                      Suite{"md5.vec", &THash_MD5::Class, false},
                      Suite{"sha0.vec", &THash_SHA::Class, true},
                      Suite{"sha1.vec", &THash_SHA1::Class, true},
                      Suite{"ripemd128.vec", &THash_RipeMD128::Class, false},
                      Suite{"ripemd160.vec", &THash_RipeMD160::Class, false},
                      Suite{"ripemd256.vec", &THash_RipeMD256::Class, false},
                      Suite{"ripemd320.vec", &THash_RipeMD320::Class, false}),
    [](const auto& info) {
      // Parameter names in GoogleTest may not contain a dot, so "md4.vec" becomes "md4".
      std::string name = info.param.file;
      return name.substr(0, name.find('.'));
    });

// Every split of an input across AddData calls gives the one-call digest, for the lengths
// around the padding and block boundaries.
TEST(HashSplits, EverySplitPointGivesTheSameDigest) {
  std::string data;
  // The factor 7 is odd, so the byte values repeat only after 256 positions, and a byte lost or
  // taken twice at a split changes the text that is hashed.
  for (int i = 0; i < 1000; ++i) data += static_cast<char>(i * 7 + 3);
  for (THashClass cls : {THash_MD4::Class(), THash_MD5::Class(), THash_SHA::Class(),
                         THash_SHA1::Class(), THash_RipeMD128::Class(), THash_RipeMD160::Class(),
                         THash_RipeMD256::Class(), THash_RipeMD320::Class()}) {
    std::unique_ptr<THash> hash = cls->Create();
    // The padding takes one byte and the length eight: 55 + 1 + 8 fills one block exactly, while
    // 56 bytes already need a second block.
    for (std::size_t length : {55, 56, 63, 64, 65, 1000}) {
      std::string text = data.substr(0, length);
      std::string whole = cls->DigestOfText(text);
      // The short lengths try each first split point. For 1000 bytes the wider steps give 28 first
      // points with at most five second points each, which keeps the run short.
      std::size_t step = length == 1000 ? 37 : 1;
      for (std::size_t a = 0; a <= length; a += step) {
        for (std::size_t b = a; b <= length; b += (length == 1000 ? 211 : 5)) {
          hash->StartDigest();
          // When a is 0 or b equals a, a call carries zero bytes, and it has to leave the state as
          // it was.
          hash->AddData(text.data(), static_cast<int>(a));
          hash->AddData(text.data() + a, static_cast<int>(b - a));
          hash->AddData(text.data() + b, static_cast<int>(length - b));
          hash->FinishDigest();
          ASSERT_EQ(hash->Digest(), whole) << cls->ClassName() << " length " << length
                                           << " split at " << a << ", " << b;
        }
      }
    }
  }
}

// Returns the raw digest bytes, not hexadecimal, to match DigestOfText called without a format.
// The length comes from OpenSSL through n, so one helper serves digests of different sizes.
std::string OpenSslDigest(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

TEST(HashOracle, RandomLengthsMatchOpenSsl) {
  // A fixed seed makes a failure repeatable. The generator is used directly, without a
  // distribution, because the standard fixes its output but leaves that of the distributions to
  // the library.
  std::mt19937 rng(20260101);
  std::string data(20000, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  const EVP_MD* ripemd = EVP_ripemd160();
  for (bool cpu : {true, false}) {
    SetShaInstructionsAllowed(cpu);
    for (int i = 0; i < 200; ++i) {
      // The first hundred rounds stay below 300 bytes, where padding cases are frequent; the
      // others go up to 19999.
      std::size_t length = rng() % (i < 100 ? 300 : data.size());
      // The + 1 lets the window end exactly at the end of the data. For length 0 the start may be
      // 20000, which substr still accepts.
      std::string text = data.substr(rng() % (data.size() - length + 1), length);
      ASSERT_EQ(THash_MD5::Class()->DigestOfText(text), OpenSslDigest(EVP_md5(), text));
      ASSERT_EQ(THash_SHA1::Class()->DigestOfText(text), OpenSslDigest(EVP_sha1(), text))
          << "length " << length << (cpu ? "" : " portable");
      // A null method leaves out only this comparison; the other two still run.
      if (ripemd != nullptr) {
        ASSERT_EQ(THash_RipeMD160::Class()->DigestOfText(text), OpenSslDigest(ripemd, text));
      }
    }
  }
  SetShaInstructionsAllowed(true);
}

// Past 2^29 bytes a 32-bit byte counter would write a wrong bit length into the padding.
TEST(HashOracle, LongInputKeepsItsWholeLength) {
  std::string piece(65536, '\0');
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 13 + 1);
  // 8192 pieces make exactly 2^29 bytes, and one more goes past it. The total is 536936448 bytes
  // or 4295491584 bits, of which 32 bits would keep only 524288.
  const int pieces = (1 << 29) / 65536 + 1;
  THash_SHA1 ours;
  ours.StartDigest();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  // Both sides take the same 64 KiB piece again and again, so the test needs no buffer of half a
  // gigabyte.
  for (int i = 0; i < pieces; ++i) {
    ours.AddData(piece.data(), static_cast<int>(piece.size()));
    EVP_DigestUpdate(ctx, piece.data(), piece.size());
  }
  ours.FinishDigest();
  unsigned char theirs[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, theirs, &n);
  EVP_MD_CTX_free(ctx);
  EXPECT_EQ(ours.Digest(), std::string(reinterpret_cast<char*>(theirs), n));
}

// SHA-0's two paths agree on random inputs (no oracle has SHA-0).
TEST(HashOracle, Sha0PathsAgree) {
  std::mt19937 rng(7);
  for (int i = 0; i < 100; ++i) {
    std::string text(rng() % 3000, '\0');
    for (char& c : text) c = static_cast<char>(rng());
    // The text is made before the switch is touched, so both digests cover the same bytes and only
    // the path differs.
    SetShaInstructionsAllowed(true);
    std::string native = THash_SHA::Class()->DigestOfText(text);
    SetShaInstructionsAllowed(false);
    ASSERT_EQ(THash_SHA::Class()->DigestOfText(text), native) << "length " << text.size();
  }
  SetShaInstructionsAllowed(true);
}

// The length is asked of the class, of an object and of a real digest, since callers size their
// buffers by the first two.
TEST(HashDigest, LengthsAndByteOrder) {
  struct Case {
    THashClass cls;
    int length;
  } cases[] = {{THash_MD4::Class(), 16},       {THash_MD5::Class(), 16},
               {THash_SHA::Class(), 20},       {THash_SHA1::Class(), 20},
               {THash_RipeMD128::Class(), 16}, {THash_RipeMD160::Class(), 20},
               {THash_RipeMD256::Class(), 32}, {THash_RipeMD320::Class(), 40}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.cls->DigestLength(), c.length);
    EXPECT_EQ(c.cls->Create()->DigestLength(), c.length);
    EXPECT_EQ(c.cls->DigestOfText("abc").size(), static_cast<std::size_t>(c.length));
  }
  // DigestOfText converts with the format it is given.
  EXPECT_EQ(THash_MD5::Class()->DigestOfText("abc", nullptr, 16),
            "900150983CD24FB0D6963F7D28E17F72");
  // This is the SHA-0 answer; SHA-1 of "abc" begins with A9993E36, so mixing up the two classes
  // shows here. The MD5 line above and this one also cover both byte orders, as MD5 writes its
  // words low byte first and SHA high byte first.
  EXPECT_EQ(THash_SHA::Class()->DigestOfText("abc", nullptr, 16),
            "0164B8A914CD2A5E74C4F7FF082C4D97F1EDF880");
}

}  // namespace
}  // namespace ostrel
