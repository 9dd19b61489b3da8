/*
 * Checks sealing and opening against packets built independently by the oracle. Opening ends in
 * one of three ways: the text comes back, the mismatch text comes back in its place when the
 * digest does not fit, or an exception is thrown and the output string is left empty. Further
 * tests pin the packet lengths and the datagram limit, and show that no call changes the result of
 * the next or of another thread. The last ones cover two-part packets, whose first section is
 * handed back still sealed while the second is opened.
 */
#include "transport/sealed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "crypto/string_format.h"
#include "platform/cp1250.h"
#include "rsa/rsa_errors.h"
#include "transport/capturing_sender.h"
#include "transport/sealed_oracle.h"
#include "transport/test_keys.h"

namespace ostrel {
namespace {

using testing::KeyPairA;
using testing::KeyPairB;
using testing::OracleMd5;
using testing::OracleSealedPacket;
using testing::OracleWrappedPacket;

// The length is given because the literal holds a zero byte; read as a C string it would end after
// 15 bytes.
const std::string kSessionKey(
    "\x01\xFE"
    "session key \x7F\x00\x1F text 24",
    24);
const std::string kOtherSessionKey = "another conversation key";
const std::string kHashCode = "3C8F1E6B0D2A94C7E5B8F0A1D3C6E9B2A4F7D0C3";  // 40 characters

// Includes code 0, so a text cut at a zero byte would show up.
std::string AllCodes() {
  std::string text;
  for (int c = 0; c < 256; ++c) text += static_cast<char>(c);
  return text;
}

// The texts that go sealed: empty, a HASH code, Czech texts, amounts, bytes of
// every code, lengths around the block size and the largest that fits a
// datagram.
std::vector<std::string> SealedTexts() {
  // The digest section and the two length fields add 180 bytes to a text, so texts of 23, 24 and
  // 25 give bodies of 203, 204 and 205 bytes. These leave 2, 0 and 1 bytes over in Base 64, which
  // brings up each form of padding.
  return {"",
          kHashCode,
          "   Nákup byl úspěšně proveden..."_cp,
          "-1500",
          std::string("\0", 1),
          std::string(23, 'a'),
          std::string(24, 'b'),
          std::string(25, 'c'),
          AllCodes(),
          std::string(585, 'z')};
}

// Whole packets can be compared because sealing draws nothing at random: the RSA padding and the
// start vector are fixed. The IDs include 20 and 99, which show that the ID is written in hex, as
// 14 and 63.
TEST(Sealed, GoldenPacketsMatchTheOracleByteForByte) {
  for (const auto& text : SealedTexts()) {
    for (int id : {1, 2, 20, 99}) {
      std::string expected = OracleSealedPacket(text, OracleMd5(text), id, KeyPairA(), kSessionKey);
      EXPECT_EQ(MakeSealedPacket(text, id, KeyPairA().public_key, kSessionKey), expected)
          << "text of " << text.size() << " characters, ID " << id;
    }
  }
  // The session key's every byte counts.
  EXPECT_EQ(MakeSealedPacket(kHashCode, 5, KeyPairB().public_key, kOtherSessionKey),
            OracleSealedPacket(kHashCode, OracleMd5(kHashCode), 5, KeyPairB(), kOtherSessionKey));
  EXPECT_EQ(MakeSealedPacket("abc", 5, KeyPairB().public_key, ""),
            OracleSealedPacket("abc", OracleMd5("abc"), 5, KeyPairB(), ""));
}

// The length is 6 + 2 * 4 * ceil((180 + text) / 3): the heading, then Base 64 doubled by hex. For
// 40 characters, 220 bytes make 74 groups, 296 Base 64 characters and 592 hex digits, 598 in all.
// Texts of 1 and 3 characters share a group count and so a length; the fourth character starts a
// new group and adds 8.
TEST(Sealed, PacketLengthsFollowTheText) {
  struct Case {
    std::size_t text_length;
    std::size_t packet_length;
  } cases[] = {{0, 486}, {40, 598}, {1, 494}, {3, 494}, {4, 502}, {585, 2046}, {586, 2054}};
  for (const auto& c : cases) {
    std::string packet =
        MakeSealedPacket(std::string(c.text_length, 'q'), 2, KeyPairA().public_key, kSessionKey);
    EXPECT_EQ(packet.size(), c.packet_length) << c.text_length;
    EXPECT_EQ(SealedPacketLength(c.text_length), c.packet_length) << c.text_length;
    EXPECT_EQ(packet.substr(0, 2), "02");
    // Positions count from 1 here, so 3 is the first length digit after the two ID digits. The
    // field counts the payload alone, without the 6 characters of heading.
    EXPECT_EQ(ReadLengthField(packet, 3), static_cast<int>(c.packet_length - 6));
  }
  // The body of an empty text is 180 characters: 4 + 4 + 172.
  std::string packet = MakeSealedPacket("", 2, KeyPairA().public_key, kSessionKey);
  // Undoes the codings from the outside in, hex first and then Base 64. The cipher keeps the
  // length, so the body can be measured without decrypting it.
  std::string encrypted = FormatToBinary(ReadPacketPayload(packet), 16);
  EXPECT_EQ(FormatToBinary(encrypted, 4196).size(), 180u);
}

// The limit lies between two neighbouring text lengths: 585 characters make a packet of 2046,
// which goes out, and 586 make one of 2054, which is refused.
TEST(Sealed, SendingRefusesWhatDoesNotFitADatagram) {
  CapturingSender sender;
  SendSealedPacket("127.0.0.2", 2000, std::string(585, 'a'), 13, KeyPairA().public_key, kSessionKey,
                   sender);
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].host, "127.0.0.2");
  EXPECT_EQ(sender.sent[0].port, 2000);
  EXPECT_EQ(sender.sent[0].packet.size(), 2046u);
  EXPECT_EQ(OpenSealedPacket(sender.sent[0].packet, kSessionKey, KeyPairA().public_key,
                             KeyPairA().private_key),
            std::string(585, 'a'));
  try {
    SendSealedPacket("127.0.0.2", 2000, std::string(586, 'a'), 13, KeyPairA().public_key,
                     kSessionKey, sender);
    ADD_FAILURE() << "sent a packet over the limit";
  } catch (const EDatagramTooLong& e) {
    // The message must name the length of the refused packet.
    EXPECT_NE(std::string(e.what()).find("2054"), std::string::npos) << e.what();
  }
  // Still the one packet from before: the refusal comes before the sender is called.
  EXPECT_EQ(sender.sent.size(), 1u);
}

// Runs the overload that returns the text, the one that fills an output string, and the one that
// takes a bare section. The stale output matters most for the empty text, where an output left
// untouched would otherwise go unnoticed.
TEST(Sealed, RoundTripsEveryText) {
  const auto& pair = KeyPairB();
  for (const auto& text : SealedTexts()) {
    std::string packet = MakeSealedPacket(text, 7, pair.public_key, kSessionKey);
    EXPECT_EQ(OpenSealedPacket(packet, kSessionKey, pair.public_key, pair.private_key), text);
    std::string out = "stale";
    OpenSealedPacket(packet, kSessionKey, pair.public_key, pair.private_key, out);
    EXPECT_EQ(out, text);
    // A section is the packet without its ID.
    EXPECT_EQ(OpenSealedSection(packet.substr(2), kSessionKey, pair.public_key, pair.private_key),
              text);
  }
}

// The accented letters are spelled as byte codes, such as E8 for the c with caron, so the expected
// bytes do not depend on how this source is encoded.
TEST(Sealed, DigestMismatchTextIsExactCodePage1250) {
  EXPECT_EQ(DigestMismatchText(),
            "*** Chyba: Message digest vypo\xE8ten\xFD a message digest ze zpr\xE1vy "
            "nen\xED shodn\xFD !!!");
  EXPECT_EQ(DigestMismatchText().substr(0, 3), "***");
}

// A digest that does not fit is not an error: opening returns the mismatch text where the message
// would be, so a caller has to compare the result with it. That covers a digest of the wrong
// length, and one wrapped for another key pair, which decrypts to something else.
TEST(Sealed, ChangedTextDigestOrKeyPairGivesTheMismatchText) {
  const auto& a = KeyPairA();
  const auto& b = KeyPairB();
  std::string digest = OracleMd5(kHashCode);
  std::string changed_digest = digest;
  // Flips one bit of the last of the 16 bytes, so a comparison that stops early would miss it.
  changed_digest[15] ^= 1;
  struct Case {
    const char* what;
    std::string packet;
  } cases[] = {
      {"text changed after its digest was wrapped",
       OracleSealedPacket("3C8F1E6B0D2A94C7E5B8F0A1D3C6E9B2A4F7D0C4", digest, 1, a, kSessionKey)},
      {"changed digest", OracleSealedPacket(kHashCode, changed_digest, 1, a, kSessionKey)},
      {"short digest", OracleSealedPacket(kHashCode, digest.substr(0, 15), 1, a, kSessionKey)},
      {"long digest", OracleSealedPacket(kHashCode, digest + "x", 1, a, kSessionKey)},
      {"sealed for another role", MakeSealedPacket(kHashCode, 1, b.public_key, kSessionKey)},
  };
  // Each case is opened with the right session key, so the body itself decrypts and the digest
  // alone decides.
  for (const auto& c : cases) {
    EXPECT_EQ(OpenSealedPacket(c.packet, kSessionKey, a.public_key, a.private_key),
              DigestMismatchText())
        << c.what;
  }
  // The honest packet opens, so the cases above fail for their change alone.
  EXPECT_EQ(OpenSealedPacket(OracleSealedPacket(kHashCode, digest, 1, a, kSessionKey), kSessionKey,
                             a.public_key, a.private_key),
            kHashCode);
}

// Unlike a digest that does not fit, these inputs throw. The output is emptied as well, so a
// caller that catches the exception cannot take the stale text for the message.
TEST(Sealed, GarbledBodiesAndBadKeysRaiseAndLeaveNoText) {
  const auto& a = KeyPairA();
  std::string good = MakeSealedPacket(kHashCode, 1, a.public_key, kSessionKey);
  std::string damaged_start = good;
  // Index 6 is the first payload character, after 2 digits of ID and 4 of length. The replacement
  // is always a different character and still a hex digit, so the hex decoding itself does not
  // fail on it.
  damaged_start[6] = damaged_start[6] == '4' ? '5' : '4';
  struct Case {
    const char* what;
    std::string packet, session_key, public_key, private_key;
  } cases[] = {
      {"wrong session key", good, kOtherSessionKey, a.public_key, a.private_key},
      {"damaged start of payload", damaged_start, kSessionKey, a.public_key, a.private_key},
      {"empty packet", "", kSessionKey, a.public_key, a.private_key},
      {"payload not hex", "010004ZZ!!", kSessionKey, a.public_key, a.private_key},
      {"empty payload", "010000", kSessionKey, a.public_key, a.private_key},
      {"no public key", good, kSessionKey, "", a.private_key},
      {"no private key", good, kSessionKey, a.public_key, ""},
      {"public key without colon", good, kSessionKey, "abc", a.private_key},
  };
  for (const auto& c : cases) {
    std::string text = "stale";
    EXPECT_THROW(OpenSealedPacket(c.packet, c.session_key, c.public_key, c.private_key, text),
                 Exception)
        << c.what;
    EXPECT_EQ(text, "") << c.what;
  }
  // A body whose digest section is cut short.
  std::string body = "0003abc00AC" + std::string(10, '0');
  // The body is sealed under the right key, but its second length says 00AC, which is 172
  // characters, and just 10 follow.
  std::string cut = MakePacket(
      1, testing::HexEncode(testing::Base64Encode(testing::OracleSealCipher(body, kSessionKey))));
  EXPECT_THROW(OpenSealedPacket(cut, kSessionKey, a.public_key, a.private_key), EConvertError);
  // A body with no digest section at all.
  std::string bare = MakePacket(
      1,
      testing::HexEncode(testing::Base64Encode(testing::OracleSealCipher("0003abc", kSessionKey))));
  // These 7 bytes end right after the text, where the digest's length field should start.
  EXPECT_THROW(OpenSealedPacket(bare, kSessionKey, a.public_key, a.private_key), EConvertError);
}

// The managers that seal and open are kept per thread and keyed for each body: a body that
// failed half-way, or one under another key, leaves nothing that changes the next one, and
// threads sealing at once do not share them.
TEST(Sealed, EachBodyIsSealedAsIfAloneWhateverCameBefore) {
  const auto& a = KeyPairA();
  const auto& b = KeyPairB();
  const std::string golden = OracleSealedPacket(kHashCode, OracleMd5(kHashCode), 1, a, kSessionKey);
  const std::string good = MakeSealedPacket(kHashCode, 1, a.public_key, kSessionKey);
  // The cases are a good packet under other keys, sealing and opening that fail at different
  // stages, and an opening that ends in the mismatch text.
  const std::function<void()> before[] = {
      [&] { MakeSealedPacket(AllCodes(), 2, b.public_key, kOtherSessionKey); },
      [&] { EXPECT_THROW(MakeSealedPacket(kHashCode, 1, "abc", kOtherSessionKey), Exception); },
      [&] { EXPECT_THROW(OpenSealedPacket(good, kOtherSessionKey, a.public_key, a.private_key), Exception); },
      [&] { EXPECT_THROW(OpenSealedPacket(good, kSessionKey, a.public_key, ""), Exception); },
      [&] { EXPECT_EQ(OpenSealedPacket(MakeSealedPacket("x", 1, b.public_key, kSessionKey), kSessionKey,
                                       a.public_key, a.private_key), DigestMismatchText()); },
  };
  // Each case runs twice, once right before a sealing and once right before an opening, so both
  // directions are tried directly after it.
  for (std::size_t i = 0; i < std::size(before); ++i) {
    before[i]();
    EXPECT_EQ(MakeSealedPacket(kHashCode, 1, a.public_key, kSessionKey), golden) << "after case " << i;
    before[i]();
    EXPECT_EQ(OpenSealedPacket(golden, kSessionKey, a.public_key, a.private_key), kHashCode)
        << "after case " << i;
  }

  // The threads count their mismatches here, and the total is checked once all have been joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes it while the threads run;
    // the rest is captured by reference and outlives them, since they are joined below.
    threads.emplace_back([&, t] {
      // Neighbouring threads use different session keys, and each has its own text, so a cipher
      // state shared between threads would give wrong packets.
      const std::string& key = t % 2 == 0 ? kSessionKey : kOtherSessionKey;
      const std::string text = kHashCode + std::to_string(t);
      const std::string expected = OracleSealedPacket(text, OracleMd5(text), 1, a, key);
      for (int i = 0; i < 200; ++i) {
        if (MakeSealedPacket(text, 1, a.public_key, key) != expected) ++wrong;
        if (OpenSealedPacket(expected, key, a.public_key, a.private_key) != text) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A two-part packet is one ID, 79 or hex 4F, followed by two sections, each with its own length
// field. The two are sealed under different session keys: the opener needs just the second one's,
// and passes the first on unopened for whoever holds the other key.
TEST(TwoPart, OpensTheSecondAndKeepsTheFirstWhole) {
  const auto& gateway = KeyPairB();
  std::string customer_hash = kHashCode;
  std::string merchant_hash(40, 'F');
  std::string p1 = MakeSealedPacket(customer_hash, 79, gateway.public_key, kSessionKey);
  std::string p2 = MakeSealedPacket(merchant_hash, 79, gateway.public_key, kOtherSessionKey);
  std::string packet = "4F" + p1.substr(2) + p2.substr(2);

  std::string first = "stale", text = "stale";
  OpenTwoPartPacket(packet, gateway.public_key, gateway.private_key, kOtherSessionKey, first, text);
  // The first section comes back with its length field and without an ID, which is the form
  // OpenSealedSection takes.
  EXPECT_EQ(first, p1.substr(2));
  EXPECT_EQ(text, merchant_hash);
  EXPECT_EQ(OpenSealedSection(first, kSessionKey, gateway.public_key, gateway.private_key),
            customer_hash);

  // The second section sealed for someone else: the mismatch text, not an
  // error.
  std::string foreign =
      MakeSealedPacket(merchant_hash, 79, KeyPairA().public_key, kOtherSessionKey);
  OpenTwoPartPacket("4F" + p1.substr(2) + foreign.substr(2), gateway.public_key,
                    gateway.private_key, kOtherSessionKey, first, text);
  EXPECT_EQ(text, DigestMismatchText());
}

// The first section is cut off before the second is opened, so it is there for the caller even
// when the call throws. The seconds tried are a missing one, a cut length field, a payload that is
// not hex, and a sound section under the wrong key.
TEST(TwoPart, FirstSectionIsSetWhenTheSecondFails) {
  const auto& gateway = KeyPairB();
  std::string p1 = MakeSealedPacket(kHashCode, 79, gateway.public_key, kSessionKey);
  std::string p2 = MakeSealedPacket(kHashCode, 79, gateway.public_key, kOtherSessionKey);
  for (const std::string& second :
       {std::string(), std::string("00"), std::string("0004ZZZZ"), p2.substr(2)}) {
    std::string packet = "4F" + p1.substr(2) + second;
    std::string first = "stale", text = "stale";
    // p2 opened with the first section's key is garbled.
    EXPECT_THROW(OpenTwoPartPacket(packet, gateway.public_key, gateway.private_key, kSessionKey,
                                   first, text),
                 Exception)
        << second.size();
    EXPECT_EQ(first, p1.substr(2));
    EXPECT_EQ(text, "");
  }
  std::string first = "stale", text = "stale";
  // With nothing after the ID there is no first section either, so both outputs end up empty.
  EXPECT_THROW(
      OpenTwoPartPacket("4F", gateway.public_key, gateway.private_key, kSessionKey, first, text),
      EConvertError);
  EXPECT_EQ(first, "");
  EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace ostrel
