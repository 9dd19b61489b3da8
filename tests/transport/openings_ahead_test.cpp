// What is worked out ahead is taken only for the same private key and the same input: a
// handling that opens under another key, or another packet, computes its own result.
#include "transport/openings_ahead.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "crypto/string_format.h"
#include "transport/packet.h"
#include "transport/sealed.h"
#include "transport/test_keys.h"
#include "transport/wrapped.h"

namespace ostrel {
namespace {

using testing::KeyPairA;
using testing::KeyPairB;

const std::string kSessionKey = "conversation key 24 char";
const std::string kOtherKey = "another conversation key";
const std::string kText = "3C8F1E6B0D2A94C7E5B8F0A1D3C6E9B2A4F7D0C3";

TEST(OpeningsAhead, AnOpeningRecordedAheadGivesTheSameTextAndIsTaken) {
  const std::string sealed = MakeSealedPacket(kText, 1, KeyPairA().public_key, kSessionKey);
  const std::string wrapped = MakeWrappedPacket(kSessionKey, KeyPairA().public_key, 89);
  OpeningsAhead ahead;
  {
    RecordOpenings record(ahead);
    EXPECT_EQ(OpenSealedPacket(sealed, kSessionKey, KeyPairA().public_key, KeyPairA().private_key), kText);
    EXPECT_EQ(OpenWrappedPacket(wrapped, KeyPairA().public_key, KeyPairA().private_key), kSessionKey);
  }
  EXPECT_GE(ahead.Size(), 2u);  // each opening, and the private operations in them
  UseOpeningsAhead use(&ahead);
  EXPECT_EQ(OpenSealedPacket(sealed, kSessionKey, KeyPairA().public_key, KeyPairA().private_key), kText);
  EXPECT_EQ(OpenWrappedPacket(wrapped, KeyPairA().public_key, KeyPairA().private_key), kSessionKey);
}

// A planted result shows which openings take it: only the one with the very key and input.
TEST(OpeningsAhead, OnlyTheSameKeyAndInputTakeWhatWasWorkedOut) {
  const std::string wrapped = MakeWrappedPacket(kSessionKey, KeyPairA().public_key, 89);
  const std::string input = FormatToBinary(ReadPacketPayload(wrapped), 16);
  OpeningsAhead planted;
  planted.Add(KeyPairA().private_key, input, "planted");
  UseOpeningsAhead use(&planted);
  EXPECT_EQ(OpenWrappedPacket(wrapped, KeyPairA().public_key, KeyPairA().private_key), "planted");
  // Another packet under the same key: computed.
  const std::string other = MakeWrappedPacket(kOtherKey, KeyPairA().public_key, 89);
  EXPECT_EQ(OpenWrappedPacket(other, KeyPairA().public_key, KeyPairA().private_key), kOtherKey);
  // The same bytes opened with another private key: computed, not taken.
  EXPECT_NE(OpenWrappedPacket(wrapped, KeyPairB().public_key, KeyPairB().private_key), "planted");
}

TEST(OpeningsAhead, ASealedMessageUnderAnotherKeyThanTheGuessIsOpenedByItsHandling) {
  const std::string sealed = MakeSealedPacket(kText, 1, KeyPairA().public_key, kSessionKey);
  OpeningsAhead ahead;
  {
    RecordOpenings record(ahead);  // the guess: the conversation's old key
    try {
      (void)OpenSealedPacket(sealed, kOtherKey, KeyPairA().public_key, KeyPairA().private_key);
    } catch (const std::exception&) {
    }
  }
  UseOpeningsAhead use(&ahead);
  EXPECT_EQ(OpenSealedPacket(sealed, kSessionKey, KeyPairA().public_key, KeyPairA().private_key), kText);
  // And what the wrong key gives is what it gives without anything worked out ahead.
  UseOpeningsAhead none(nullptr);
  std::string plain_outcome, ahead_outcome;
  try {
    plain_outcome = OpenSealedPacket(sealed, kOtherKey, KeyPairA().public_key, KeyPairA().private_key);
  } catch (const std::exception& e) {
    plain_outcome = e.what();
  }
  {
    UseOpeningsAhead again(&ahead);
    try {
      ahead_outcome = OpenSealedPacket(sealed, kOtherKey, KeyPairA().public_key, KeyPairA().private_key);
    } catch (const std::exception& e) {
      ahead_outcome = e.what();
    }
  }
  EXPECT_EQ(ahead_outcome, plain_outcome);
}

// A trial of one key after another: the text where the opening gives one, false where it
// throws, alike with the outcome worked out ahead (where a planted failure shows that the
// outcome is taken, not opened again) and without.
TEST(OpeningsAhead, ATrialOpeningAnswersAsTheOpeningDoesWithoutRaising) {
  const std::string sealed = MakeSealedPacket(kText, 1, KeyPairA().public_key, kSessionKey);
  struct Case {
    std::string key;
    bool opens;
  };
  const Case cases[] = {{kSessionKey, true}, {kOtherKey, false}};
  OpeningsAhead ahead;
  for (const Case& c : cases) {
    bool throws = false;
    std::string text;
    {
      RecordOpenings record(ahead);
      try {
        text = OpenSealedPacket(sealed, c.key, KeyPairA().public_key, KeyPairA().private_key);
      } catch (const std::exception&) {
        throws = true;
      }
    }
    for (const OpeningsAhead* from : {static_cast<const OpeningsAhead*>(nullptr), static_cast<const OpeningsAhead*>(&ahead)}) {
      UseOpeningsAhead use(from);
      std::string tried = "left over";
      const bool opened = TryOpenSealedPacket(sealed, c.key, KeyPairA().public_key, KeyPairA().private_key, tried);
      EXPECT_EQ(opened, !throws) << c.key << (from ? " ahead" : "");
      EXPECT_EQ(tried, opened ? text : "") << c.key << (from ? " ahead" : "");
      if (c.opens) EXPECT_EQ(tried, kText);
    }
  }
  // The section form: the packet without its message ID.
  std::string section = sealed.substr(2), text;
  EXPECT_TRUE(TryOpenSealedSection(section, kSessionKey, KeyPairA().public_key, KeyPairA().private_key, text));
  EXPECT_EQ(text, kText);
  EXPECT_FALSE(TryOpenSealedSection("0005zz", kSessionKey, KeyPairA().public_key, KeyPairA().private_key, text));

  // A failure planted ahead for the right key is what the trial takes.
  OpeningsAhead planted;
  planted.AddSealed(sealed, 3, kSessionKey, KeyPairA().public_key, KeyPairA().private_key, {},
                    std::make_exception_ptr(std::runtime_error("planted")));
  UseOpeningsAhead use(&planted);
  EXPECT_FALSE(TryOpenSealedPacket(sealed, kSessionKey, KeyPairA().public_key, KeyPairA().private_key, text));
}

}  // namespace
}  // namespace ostrel
