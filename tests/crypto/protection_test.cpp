// The protection base and a hash as a protection: chains and their order, the passes over
// buffers, streams, texts and files with their 4096-byte pieces, TMAC and the wipe.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/hash_md4.h"
#include "crypto/string_format.h"

namespace ostrel {
namespace {

// Records what reaches it and flips every byte it codes.
class TRecorder : public TProtection {
 public:
  using TProtection::TProtection;
  // Logged before the base class runs, while EndCoding logs after it, so the two entries enclose
  // whatever the base does in between. The number in the entry is the value of the action:
  // encrypting gives "begin 0", calculating "begin 3".
  void BeginCoding(CodingAction a) override {
    log.push_back("begin " + std::to_string(a));
    TProtection::BeginCoding(a);
  }
  void EndCoding(CodingAction a) override {
    TProtection::EndCoding(a);
    log.push_back("end " + std::to_string(a));
  }
  // Size and bytes are recorded before the flip, so seen holds the input as it arrived. A failing
  // piece is recorded too but leaves its data unchanged. The base is called last and so receives
  // the flipped bytes. The flip is the same for each action, which makes decrypting undo
  // encrypting.
  void CodePiece(void* data, int size, CodingAction a) override {
    pieces.push_back(size);
    seen.append(static_cast<const char*>(data), static_cast<std::size_t>(size));
    if (fail) throw std::runtime_error("piece failed");
    auto* p = static_cast<unsigned char*>(data);
    for (int i = 0; i < size; ++i) p[i] ^= 0xFF;
    TProtection::CodePiece(data, size, a);
  }
  std::vector<std::string> log;
  std::vector<int> pieces;
  std::string seen;
  bool fail = false;
};

// The complement equals the recorder's XOR with 0xFF: 0x07 becomes 0xF8. Applying it twice gives
// the input back.
std::string Flipped(std::string s) {
  for (char& c : s) c = static_cast<char>(~c);
  return s;
}

// Gives 7, 38, 69 and so on, modulo 256. Any 256 neighbouring bytes differ from one another, so
// data that is shifted or read from a wrong position is noticed.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + 7);
  return s;
}

// The chain starts as c to b to a. The three attempts would close a loop of two objects, of three,
// and of a with itself.
TEST(ProtectionChain, CircularChainIsRefusedAndNothingChanges) {
  auto a = std::make_shared<TRecorder>();
  auto b = std::make_shared<TRecorder>(a);
  auto c = std::make_shared<TRecorder>(b);
  for (auto [target, next] : {std::pair{a, b}, std::pair{a, c}, std::pair{a, a}}) {
    try {
      target->SetChainedProtection(next);
      // Ends the test at once when no exception came, as the chain would then be a loop.
      FAIL() << "no error";
    } catch (const EProtection& e) {
      EXPECT_STREQ(e.what(), "Circular Protection detected, Protection Object is invalid.");
    }
  }
  // The check has to come before the assignment: after three refusals the links are still those of
  // the constructors.
  EXPECT_EQ(a->ChainedProtection(), nullptr);
  EXPECT_EQ(b->ChainedProtection(), a);
  EXPECT_EQ(c->ChainedProtection(), b);
  c->SetChainedProtection(b);  // the same one again: nothing happens
  c->SetChainedProtection(a);  // no loop: allowed
  EXPECT_EQ(c->ChainedProtection(), a);
}

TEST(ProtectionChain, ChainedObjectLivesAsLongAsItsLastReference) {
  // Watches the inner object without owning it, so the references of the test do not hide a
  // missing one in the chain.
  std::weak_ptr<TProtection> watch;
  {
    auto inner = std::make_shared<TRecorder>();
    watch = inner;
    THash_MD5 outer(inner);
    // From here on the reference held by outer is the last one, and the end of the block releases
    // it.
    inner.reset();
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
}

TEST(ProtectionStream, PiecesOf4096AndInPlace) {
  const std::string data = Pattern(10000);
  TMemoryStream stream(data);
  stream.SetPosition(1234);  // size -1: the whole stream from position 0
  TRecorder r;
  // Without a destination the coded pieces go back to where they were read. The 10000 bytes are
  // 4096 + 4096 + 1808.
  r.ProcessStream(&stream, nullptr, -1, ActEncrypt);
  EXPECT_EQ(r.pieces, (std::vector<int>{4096, 4096, 1808}));
  EXPECT_EQ(stream.Bytes(), Flipped(data));
  // One begin and one end for the whole stream: state set up in BeginCoding carries over from
  // piece to piece.
  EXPECT_EQ(r.log, (std::vector<std::string>{"begin 0", "end 0"}));
}

TEST(ProtectionStream, ProgressHookSeesEveryPieceAndTheEnd) {
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  // The hook is set for the whole process and holds a reference to calls, so it must be removed
  // before this test returns.
  SetProgressHook([&calls](const TProtection*, std::int64_t current, std::int64_t maximal) {
    calls.emplace_back(current, maximal);
  });
  TMemoryStream stream(Pattern(5000));
  TRecorder r;
  r.ProcessStream(&stream, nullptr, -1, ActEncrypt);
  SetProgressHook(nullptr);
  using P = std::pair<std::int64_t, std::int64_t>;
  // The first call comes before any piece, then one follows each piece with the bytes done so far.
  // The pair 0, 0 tells a progress display that the pass is over.
  EXPECT_EQ(calls, (std::vector<P>{P{0, 5000}, P{4096, 5000}, P{5000, 5000}, P{0, 0}}));
}

// With a size given, neither stream is rewound: bytes 100 to 149 of the source land at position 5
// of the destination. That replaces its last five letters and makes it grow to 55 bytes.
TEST(ProtectionStream, GivenSizeStartsAtTheCurrentPositions) {
  TMemoryStream source(Pattern(300));
  TMemoryStream dest(std::string(10, 'z'));
  source.SetPosition(100);
  dest.SetPosition(5);
  TRecorder r;
  r.ProcessStream(&source, &dest, 50, ActScramble);
  EXPECT_EQ(dest.Bytes(), std::string(5, 'z') + Flipped(Pattern(300).substr(100, 50)));
  EXPECT_EQ(source.Bytes(), Pattern(300));
  // ActCalc writes nothing back.
  TMemoryStream calc(Pattern(5000));
  // The recorder flips its buffer for this action as well, so an unchanged stream shows that the
  // pass itself leaves out the writing.
  r.ProcessStream(&calc, nullptr, -1, ActCalc);
  EXPECT_EQ(calc.Bytes(), Pattern(5000));
  // A source that ends early stops the pass.
  TMemoryStream short_source(Pattern(10));
  TMemoryStream out;
  // The recorder still holds the sizes of the passes above.
  r.pieces.clear();
  // 5000 bytes are asked for and ten are there: one piece of ten is coded and the pass ends
  // without an error.
  r.ProcessStream(&short_source, &out, 5000, ActEncrypt);
  EXPECT_EQ(r.pieces, std::vector<int>{10});
  r.ProcessStream(nullptr, &out, -1, ActEncrypt);  // no source: nothing
}

// EndCoding is where a protection finishes its work, so the pass has to reach it even while an
// exception is on its way out. The exception still reaches the caller.
TEST(ProtectionStream, EndCodingRunsWhenAPieceFails) {
  TRecorder r;
  r.fail = true;
  TMemoryStream stream(Pattern(100));
  EXPECT_THROW(r.ProcessStream(&stream, nullptr, -1, ActEncrypt), std::runtime_error);
  EXPECT_EQ(r.log, (std::vector<std::string>{"begin 0", "end 0"}));
  char buffer[4] = {};
  // A pass over a buffer keeps the same rule. The recorder already holds entries of the stream
  // pass, so only the newest one is looked at.
  EXPECT_THROW(r.ProcessBuffer(buffer, 4, ActWipe), std::runtime_error);
  EXPECT_EQ(r.log.back(), "end 4");
}

TEST(HashProtection, CalcPassLeavesTheDigestOfTheStream) {
  const std::string data = Pattern(10000);
  THash_MD5 hash;
  TMemoryStream stream(data);
  // The pass starts and finishes the digest by itself. Its three pieces must give the same value
  // as hashing the text in one call.
  hash.ProcessStream(&stream, nullptr, -1, ActCalc);
  EXPECT_EQ(hash.Digest(), THash_MD5::Class()->DigestOfText(data));
  EXPECT_EQ(stream.Bytes(), data);
}

// Both directions XOR the data with the same bytes, so a second pass cancels the first. The test
// builds those bytes by hand to fix how they arise and not only that they cancel.
TEST(HashProtection, EncryptAndDecryptAreOneKeystream) {
  const std::string data = Pattern(100);
  for (THashClass cls : {THash_MD5::Class(), THash_SHA::Class(), THash_RipeMD320::Class()}) {
    std::unique_ptr<THash> hash = cls->Create();
    std::string coded = data;
    hash->ProcessBuffer(coded.data(), static_cast<int>(coded.size()), ActEncrypt);
    EXPECT_NE(coded, data);
    // The keystream: digests of the digest area fed back, without a restart.
    std::unique_ptr<THash> manual = cls->Create();
    // The first round hashes what StartDigest leaves in the digest area. That has to be the same
    // at each start, or decrypting would produce other bytes than encrypting did.
    manual->StartDigest();
    std::string expected = data;
    const int length = cls->DigestLength();
    for (int at = 0; at < 100; at += length) {
      // The hash goes on from its present state, so each digest depends on all those before it.
      // For 100 bytes MD5 takes seven rounds and uses 4 bytes of the last; the 40-byte digest
      // takes three and uses 20.
      manual->AddData(manual->DigestBytes(), length);
      manual->FinishDigest();
      for (int i = 0; i < length && at + i < 100; ++i) expected[at + i] ^= manual->DigestBytes()[i];
    }
    EXPECT_EQ(coded, expected) << cls->ClassName();
    hash->ProcessBuffer(coded.data(), static_cast<int>(coded.size()), ActDecrypt);
    EXPECT_EQ(coded, data);
  }
}

// The 40 bytes are handled as 16, 16 and 8, and the last chunk takes only the first 8 bytes of its
// digest. Since the hash is not restarted, a chunk's replacement also depends on the chunks before
// it.
TEST(HashProtection, ScrambleReplacesChunksWithRunningDigests) {
  const std::string data = Pattern(40);
  THash_MD5 hash;
  std::string scrambled = data;
  hash.ProcessBuffer(scrambled.data(), 40, ActScramble);
  THash_MD5 manual;
  manual.StartDigest();
  std::string expected;
  for (int at = 0; at < 40; at += 16) {
    int n = std::min(16, 40 - at);
    // Reads from the untouched data: a chunk is hashed with its original bytes before the digest
    // takes their place.
    manual.AddData(data.data() + at, n);
    manual.FinishDigest();
    expected += manual.Digest().substr(0, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(scrambled, expected);
}

TEST(HashProtection, ChainOrderAndAllowedActions) {
  const std::string data = Pattern(16);
  {
    // ActCalc: the chained protection codes first, so the hash digests its output; the
    // finished digest then passes through it as a scramble.
    auto recorder = std::make_shared<TRecorder>();
    THash_MD5 hash(recorder);
    std::string buffer = data;
    hash.ProcessBuffer(buffer.data(), 16, ActCalc);
    EXPECT_EQ(buffer, Flipped(data));
    EXPECT_EQ(recorder->seen.substr(0, 16), data);
    // The inner flip is the recorder coding the buffer before the hash reads it; the outer one is
    // the recorder scrambling the finished digest.
    EXPECT_EQ(hash.Digest(), Flipped(THash_MD5::Class()->DigestOfText(Flipped(data))));
    // The second pair belongs to the digest: its scramble is a pass of its own, begun after the
    // calculating pass has ended for the recorder.
    EXPECT_EQ(recorder->log, (std::vector<std::string>{"begin 3", "end 3", "begin 2", "end 2"}));
  }
  for (CodingAction action : {ActEncrypt, ActDecrypt}) {
    auto recorder = std::make_shared<TRecorder>();
    THash_MD5 hash(recorder);
    std::string buffer = data;
    hash.ProcessBuffer(buffer.data(), 16, action);
    // Encrypting, the chained protection sees the plain data; decrypting, the hash's output.
    std::string chained_saw = recorder->seen.substr(action == ActEncrypt ? 0 : 16, 16);
    // When decrypting, sixteen other bytes reach the recorder before the buffer does, so the
    // buffer's part of seen begins at 16. The flip compared below confirms that it was the right
    // part.
    if (action == ActEncrypt) {
      EXPECT_EQ(chained_saw, data);
    } else {
      EXPECT_NE(chained_saw, data);
      EXPECT_EQ(buffer, Flipped(chained_saw));
    }
  }
  {
    // An action that is not allowed skips the hash's own work, not the chain's.
    auto recorder = std::make_shared<TRecorder>();
    THash_MD5 hash(recorder);
    // The set is copied, reduced and put back as a whole, so the other actions stay allowed.
    TCodingActions allowed = TCodingActions::All();
    allowed.Exclude(ActScramble);
    hash.SetAllowedActions(allowed);
    EXPECT_FALSE(hash.AllowedActions().Contains(ActScramble));
    std::string buffer = data;
    // The result is the recorder's flip alone. Had the hash taken part, digest bytes would stand
    // in the buffer.
    hash.ProcessBuffer(buffer.data(), 16, ActScramble);
    EXPECT_EQ(buffer, Flipped(data));
  }
}

// Object, action and input are the same in both passes, so a difference between the results can
// only come from the random start. Fifty bytes need more than one 20-byte digest.
TEST(HashProtection, WipeOverwritesWithUnpredictableDigests) {
  std::string a = Pattern(50), b = Pattern(50);
  THash_SHA1 hash;
  hash.ProcessBuffer(a.data(), 50, ActWipe);
  hash.ProcessBuffer(b.data(), 50, ActWipe);
  EXPECT_NE(a, Pattern(50));
  EXPECT_NE(a, b);  // the digest area starts from random bytes each time
  unsigned char zeros[64] = {};
  RandomFill(zeros, 64);
  EXPECT_NE(std::string(reinterpret_cast<char*>(zeros), 64), std::string(64, '\0'));
}

// Encrypting writes its result in the given format and decrypting reads its input in it, so both
// calls must name the same one. The number -1 selects the default format.
TEST(HashProtection, TextPassesUseTheStringFormat) {
  THash_MD5 hash;
  const std::string plain = "Secret text \x01\x02";
  std::string coded = hash.ProcessText(plain, ActEncrypt, -1);
  EXPECT_EQ(coded, BinaryToFormat(FormatToBinary(coded, 4196), 4196));  // MIME Base 64
  // The keystream adds no padding: 14 bytes stay 14 bytes, which are 20 characters in Base 64.
  EXPECT_EQ(FormatToBinary(coded, 4196).size(), plain.size());
  EXPECT_EQ(hash.ProcessText(coded, ActDecrypt, -1), plain);
  EXPECT_EQ(hash.ProcessText(hash.ProcessText(plain, ActEncrypt, 16), ActDecrypt, 16), plain);
  // Calculating takes the text as plain bytes and changes none of them; only the returned copy is
  // converted. The digest is left in the object.
  EXPECT_EQ(hash.ProcessText(plain, ActCalc, 16), BinaryToFormat(plain, 16));
  EXPECT_EQ(hash.Digest(), THash_MD5::Class()->DigestOfText(plain));
  EXPECT_EQ(hash.ProcessText("", ActEncrypt, 16), "");
  // The text is converted before anything is decrypted, so a wrong character ends in the error of
  // the format.
  EXPECT_THROW(hash.ProcessText("not hex!", ActDecrypt, 16), EStringFormat);
}

TEST(MAC, PasswordKeysTheDigest) {
  const std::string text = "message";
  const std::string plain = THash_MD5::Class()->DigestOfText(text);
  // Makes a new TMAC for each call, so equal results depend on the password alone and not on state
  // left in an object.
  auto digest_with = [&](const std::string& password) {
    return THash_MD5::Class()->DigestOfText(text, std::make_shared<TMAC>(password));
  };
  // An empty password adds nothing to the digest. The chain test below relies on this to see the
  // recorder's flip alone.
  EXPECT_EQ(digest_with(""), plain);
  EXPECT_NE(digest_with("key"), plain);
  EXPECT_EQ(digest_with("key"), digest_with("key"));
  EXPECT_NE(digest_with("key"), digest_with("kez"));
  // The finish hook passes the digest to the MAC's own chained protection.
  auto recorder = std::make_shared<TRecorder>();
  std::string scrambled =
      THash_MD5::Class()->DigestOfText(text, std::make_shared<TMAC>("", recorder));
  EXPECT_EQ(scrambled, Flipped(plain));
  // The recorder sees the 16 bytes of the finished digest once, and none of the message.
  EXPECT_EQ(recorder->pieces, std::vector<int>{16});
  TMAC mac("pass");
  mac.SetPassword("other");
  EXPECT_EQ(mac.Password(), "other");
}

// Each test gets a directory named after the process and the test, so parallel runs do not meet,
// and loses it again in TearDown.
class ProtectionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("ostrel_protection_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) { return (dir_ / name).string(); }
  static void Write(const std::string& path, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the next call opens it. Binary mode keeps line ends as they are.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The empty braces stand for the end iterator. A file that cannot be opened reads as an empty
    // string, so the comparison in the caller fails.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path dir_;
};

TEST_F(ProtectionFile, CalcCopyAndInPlace) {
  const std::string data = Pattern(9000);
  Write(Path("src"), data);
  THash_MD5 hash;
  hash.ProcessFile(Path("src"), "", ActCalc);
  EXPECT_EQ(hash.Digest(), THash_MD5::Class()->DigestOfText(data));
  EXPECT_EQ(Read(Path("src")), data);

  // The old content is longer than the 9000 bytes to come, so a file that was not cut would show a
  // tail of x.
  Write(Path("dst"), std::string(20000, 'x'));  // replaced, not overwritten in part
  TRecorder r;
  r.ProcessFile(Path("src"), Path("dst"), ActEncrypt);
  EXPECT_EQ(Read(Path("dst")), Flipped(data));
  EXPECT_EQ(Read(Path("src")), data);

  r.ProcessFile(Path("dst"), "  ", ActDecrypt);  // blank destination: in place
  EXPECT_EQ(Read(Path("dst")), data);
  // With equal paths, opening the destination for a fresh copy would empty the source before it
  // was read.
  r.ProcessFile(Path("dst"), Path("dst"), ActEncrypt);
  EXPECT_EQ(Read(Path("dst")), Flipped(data));
  // Another name of the same file is coded in place too, not emptied first.
  r.ProcessFile(Path("dst"), (dir_ / "." / "dst").string(), ActDecrypt);
  EXPECT_EQ(Read(Path("dst")), data);

  EXPECT_THROW(r.ProcessFile(Path("missing"), Path("out"), ActEncrypt), std::system_error);
}

}  // namespace
}  // namespace ostrel
