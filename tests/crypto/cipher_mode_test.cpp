// The eight modes against a model written from their tables, with the block functions of a
// second, identically keyed object as the only shared part.
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/blowfish_cipher.h"
#include "crypto/cipher_oracle.h"
#include "crypto/des_cipher.h"

namespace ostrel {
namespace {

using namespace ostrel::testing;

// Here f plays the chain register, s the scratch block, and b is the block length in bytes. f
// carries over from one step to the next and is compared with the real register after a run. prim
// is held by reference and must outlive the model.
struct Model {
  TCipher& prim;  // only its EncryptBlock and DecryptBlock are used
  std::size_t b;
  Bytes f, s;

  void E(std::uint8_t* x) { prim.EncryptBlock(x); }
  void D(std::uint8_t* x) { prim.DecryptBlock(x); }
  // Codes the last n bytes, fewer than a block, by XOR with the encrypted register, so encrypting
  // and decrypting are the same step. All b bytes of f change whatever n is: with b 8 and n 3,
  // three data bytes are coded but eight register bytes move.
  void Tail(const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    s = f;
    E(s.data());
    for (std::size_t j = 0; j < n; ++j) out[j] = in[j] ^ s[j];
    for (std::size_t j = 0; j < b; ++j) f[j] ^= s[j];
  }
  // Drops the oldest byte and appends the newest, so f keeps its length of b.
  void Shift(std::uint8_t last) {
    f.erase(f.begin());
    f.push_back(last);
  }

  // Returns the output; for the MAC modes the input unchanged.
  Bytes Run(TCipherMode mode, Bytes data, bool decrypt) {
    // The largest multiple of the block length: 29 bytes with b 8 give 24, which leaves a tail of
    // 5.
    const std::size_t whole = data.size() / b * b;
    std::uint8_t* p = data.data();
    switch (mode) {
      case cmCTS:
      case cmCBC:
        for (std::size_t i = 0; i < whole; i += b) {
          // The ciphertext is needed for the register after the block is coded in place. When
          // decrypting it must be copied before D overwrites it; when encrypting it exists only
          // after E and is assigned there.
          Bytes c(p + i, p + i + b);
          if (decrypt) {
            D(p + i);
            for (std::size_t j = 0; j < b; ++j) p[i + j] ^= f[j];
          } else {
            for (std::size_t j = 0; j < b; ++j) p[i + j] ^= f[j];
            E(p + i);
            c.assign(p + i, p + i + b);
          }
          // The one difference between the two modes: cmCTS XORs the ciphertext into the old
          // register, cmCBC replaces the register with it.
          for (std::size_t j = 0; j < b; ++j) f[j] = mode == cmCTS ? (c[j] ^ f[j]) : c[j];
        }
        if (whole < data.size()) Tail(p + whole, p + whole, data.size() - whole);
        break;
      case cmCFB:
      case cmOFB:
        for (std::size_t i = 0; i < data.size(); ++i) {
          s = f;
          E(s.data());
          const std::uint8_t in = p[i];
          p[i] ^= s[0];
          // cmCFB feeds back the ciphertext byte, which is the input when decrypting and the
          // output when encrypting, so the input is saved before the XOR. cmOFB feeds back the key
          // byte s[0], which does not depend on the direction.
          const std::uint8_t c = decrypt ? in : p[i];
          Shift(mode == cmCFB ? c : s[0]);
        }
        break;
      case cmECB:
        // Whole blocks leave f untouched, so the tail after them is coded from the start vector,
        // whatever data came before.
        for (std::size_t i = 0; i < whole; i += b) decrypt ? D(p + i) : E(p + i);
        if (whole < data.size()) Tail(p + whole, p + whole, data.size() - whole);
        break;
      case cmCTSMAC:
      case cmCBCMAC:
        for (std::size_t i = 0; i < whole; i += b) {
          s.assign(p + i, p + i + b);
          for (std::size_t j = 0; j < b; ++j) s[j] ^= f[j];
          E(s.data());
          for (std::size_t j = 0; j < b; ++j) f[j] = mode == cmCTSMAC ? (s[j] ^ f[j]) : s[j];
        }
        if (whole < data.size()) {
          Bytes ignored(b);
          Tail(ignored.data(), ignored.data(), 0);
        }
        break;
      case cmCFBMAC:
        for (std::size_t i = 0; i < data.size(); ++i) {
          s = f;
          E(s.data());
          // The same feedback as cmCFB encryption, but the ciphertext byte goes only into the
          // register and the data stay as they are.
          Shift(p[i] ^ s[0]);
        }
        break;
    }
    return data;
  }
};

constexpr TCipherMode kModes[] = {cmCTS, cmCBC, cmCFB, cmOFB, cmECB, cmCTSMAC, cmCBCMAC, cmCFBMAC};

bool IsMac(TCipherMode m) { return m == cmCTSMAC || m == cmCBCMAC || m == cmCFBMAC; }

Bytes Vector(const std::uint8_t* p, int b) { return Bytes(p, p + b); }

// Runs each test below once for each listed class. Make uses a fixed seed, so two calls in one
// test give objects with equal keys and start vectors.
class CipherModes : public ::testing::TestWithParam<TCipherClass> {
 protected:
  std::unique_ptr<TCipher> Make() {
    auto c = GetParam()->Create();
    const Bytes key = Pattern(static_cast<std::size_t>(c->KeyLength()), 77);
    c->Init(key.data(), c->KeyLength());
    return c;
  }
};

TEST_P(CipherModes, EncryptBufferFollowsTheTables) {
  auto cipher = Make();
  // A separate object, so that the model's block calls cannot disturb the registers of the cipher
  // under test.
  auto prim = Make();
  const int b = cipher->BlockLength();
  for (TCipherMode mode : kModes) {
    cipher->SetMode(mode);
    // With an 8-byte block this runs from 0 to 29, with a 24-byte block from 0 to 77: no data, a
    // tail alone, and each tail length after whole blocks.
    for (int size = 0; size <= 3 * b + 5; ++size) {
      const Bytes plain = Pattern(static_cast<std::size_t>(size), static_cast<std::uint32_t>(size));
      Model model{*prim, static_cast<std::size_t>(b), Vector(cipher->StartVector(), b), {}};
      const Bytes expected = model.Run(mode, plain, false);
      // The EE fill makes untouched output visible, which is how the MAC modes are shown to write
      // nothing.
      Bytes out(plain.size(), 0xEE);
      cipher->EncryptBuffer(plain.data(), out.data(), size);
      if (IsMac(mode)) {
        EXPECT_EQ(out, Bytes(plain.size(), 0xEE)) << "MAC modes write nothing; mode " << mode;
      } else {
        ASSERT_EQ(ToHex(out), ToHex(expected)) << "mode " << mode << " size " << size;
      }
      ASSERT_EQ(ToHex(cipher->ChainRegister(), b), ToHex(model.f))
          << "chain, mode " << mode << " size " << size;
      // Direct calls do not reset the chain themselves, and the model of the next size starts at
      // the start vector again.
      cipher->ResetChain();
    }
  }
}

TEST_P(CipherModes, DecryptBufferRestoresEveryLengthInPlace) {
  auto cipher = Make();
  auto prim = Make();
  const int b = cipher->BlockLength();
  for (TCipherMode mode : {cmCTS, cmCBC, cmCFB, cmOFB, cmECB}) {
    cipher->SetMode(mode);
    for (int size = 0; size <= 3 * b + 5; ++size) {
      const Bytes plain =
          Pattern(static_cast<std::size_t>(size), static_cast<std::uint32_t>(size) + 9);
      Bytes data = plain;
      cipher->EncryptBuffer(data.data(), data.data(), size);
      const Bytes after_encrypt = Vector(cipher->ChainRegister(), b);
      cipher->ResetChain();
      // The decrypting model, for the chain it leaves.
      Model model{*prim, static_cast<std::size_t>(b), Vector(cipher->StartVector(), b), {}};
      const Bytes expected = model.Run(mode, data, true);
      cipher->DecryptBuffer(data.data(), data.data(), size);
      ASSERT_EQ(data, plain) << "mode " << mode << " size " << size;
      ASSERT_EQ(data, expected) << "mode " << mode << " size " << size;
      // Both directions leave the same chain register.
      ASSERT_EQ(Vector(cipher->ChainRegister(), b), after_encrypt) << mode << " " << size;
      cipher->ResetChain();
    }
  }
}

TEST_P(CipherModes, MacModesLeaveDataAndTheirResultInTheScratchBlock) {
  auto cipher = Make();
  auto prim = Make();
  const int b = cipher->BlockLength();
  for (TCipherMode mode : {cmCTSMAC, cmCBCMAC, cmCFBMAC}) {
    cipher->SetMode(mode);
    // Covers a tail without a whole block, exactly one block, and whole blocks followed by a short
    // tail.
    for (int size : {1, b - 1, b, b + 1, 3 * b + 2}) {
      const Bytes plain = Pattern(static_cast<std::size_t>(size), 5);
      Model model{*prim, static_cast<std::size_t>(b), Vector(cipher->StartVector(), b), {}};
      model.Run(mode, plain, false);
      for (CodingAction action : {ActEncrypt, ActDecrypt}) {
        Bytes data = plain;
        // A full pass and not EncryptBuffer, because the reset at the end of the pass is what
        // moves the result from the chain register to the scratch block. The action makes no
        // difference to that result.
        cipher->ProcessBuffer(data.data(), size, action);
        EXPECT_EQ(data, plain) << mode;
        EXPECT_EQ(ToHex(cipher->ScratchBlock(), b), ToHex(model.f)) << mode << " " << size;
        EXPECT_EQ(Vector(cipher->ChainRegister(), b), Vector(cipher->StartVector(), b));
      }
    }
  }
}

TEST_P(CipherModes, DirectCallsContinueOneChain) {
  auto cipher = Make();
  const int b = cipher->BlockLength();
  // cmECB is left out because its whole blocks do not use the chain, so a split could not show
  // whether it continues.
  for (TCipherMode mode : {cmCTS, cmCBC, cmCFB, cmOFB}) {
    cipher->SetMode(mode);
    const Bytes plain = Pattern(static_cast<std::size_t>(4 * b), 8);
    Bytes whole = plain;
    cipher->EncryptBuffer(whole.data(), whole.data(), 4 * b);
    cipher->ResetChain();
    Bytes split = plain;
    // The cut falls on a block boundary on purpose. In cmCTS and cmCBC another place would give
    // the first call a tail, and the output would differ from that of the single call.
    cipher->EncryptBuffer(split.data(), split.data(), b);
    cipher->EncryptBuffer(split.data() + b, split.data() + b, 3 * b);
    cipher->ResetChain();
    EXPECT_EQ(split, whole) << mode;
  }
}

TEST_P(CipherModes, UnknownModeCodesNothing) {
  auto cipher = Make();
  // This value is none of the eight modes in kModes. Both directions then return without an
  // exception and without writing to the output.
  cipher->SetMode(static_cast<TCipherMode>(8));
  const Bytes plain = Pattern(40, 1);
  Bytes out(40, 0);
  cipher->EncryptBuffer(plain.data(), out.data(), 40);
  cipher->DecryptBuffer(plain.data(), out.data(), 40);
  EXPECT_EQ(out, Bytes(40, 0));
}

// The list mixes 8-byte and 24-byte blocks. The class name becomes part of each test name, so it
// must be unique and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Classes, CipherModes,
                         ::testing::Values(TCipher_1DES::Class(), TCipher_2DES::Class(),
                                           TCipher_3DES::Class(), TCipher_2DDES::Class(),
                                           TCipher_3DDES::Class(), TCipher_3TDES::Class(),
                                           TCipher_DESX::Class(), TCipher_Blowfish::Class()),
                         [](const auto& info) { return std::string(info.param->class_name); });

}  // namespace
}  // namespace ostrel
