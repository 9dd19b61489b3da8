/*
 * Implements a summing hash, a byte-wise stream cipher and two text formats, and enters them in
 * the toolkit's registries. The hash keeps its running sum directly in the digest bytes. The
 * cipher keeps its whole state in the key schedule: Init fills it and saves a copy, the block
 * methods advance it, and ResetChain puts the copy back. Init must therefore come before any
 * coding, and both directions must start from the same state. The formats build on the shared
 * base-16 conversion and on the list of registered formats.
 */
#include "crypto/sample.h"

#include <cstring>
#include <memory>

#include "core/secret.h"
#include "crypto/byte_order.h"
#include "crypto/cipher_registry.h"
#include "crypto/hash_registry.h"

namespace ostrel {
namespace {

constexpr THashClassInfo kHashSampleInfo = MakeHashClassInfo<THash_Sample>("THash_Sample", 8);
constexpr TCipherClassInfo kCipherSampleInfo =
    MakeCipherClassInfo<TCipher_Sample>("TCipher_Sample", 128, 24, 24);

// The sum of the eight bytes 01 to 08 read as two words: 0x08070605 + 0x04030201.
constexpr std::uint8_t kHashSampleKnownAnswer[8] = {0x06, 0x08, 0x0A, 0x0C, 0x00, 0x00, 0x00, 0x00};

// The built-in state that key bytes overwrite: s, m (odd, so that the state keeps moving) and a.
constexpr std::uint32_t kSampleS = 0x5A3C96E1u;
constexpr std::uint32_t kSampleM = 0x0019660Du;
constexpr std::uint32_t kSampleA = 0x3C6EF35Fu;

// Word indices in the key schedule: the working state, then its saved copy.
constexpr int kS = 0, kM = 1, kA = 2, kSaved = 3;

}  // namespace

// ---- THash_Sample ----------------------------------------------------------------------------

THashClass THash_Sample::Class() { return &kHashSampleInfo; }

THash_Sample::~THash_Sample() { Scrub(digest_, sizeof digest_); }

const void* THash_Sample::KnownAnswer() const { return kHashSampleKnownAnswer; }

void THash_Sample::StartDigest() { std::memset(digest_, 0, sizeof digest_); }

void THash_Sample::AddData(const void* data, int size) {
  if (data == nullptr || size <= 0) return;
  const auto* p = static_cast<const std::uint8_t*>(data);
  // The sum lives in digest_ between calls, already in its final byte order.
  std::uint32_t low = LoadLe(digest_), high = LoadLe(digest_ + 4);
  // Groups are counted from the start of this call, so the way data is split matters. Bytes 01 02
  // 03 04 05 at once give 0x04030201 + 0x05 = 0x04030206; as 01 02 and then 03 04 05 they give
  // 0x0201 + 0x050403 = 0x050604.
  for (int i = 0; i < size; i += 4) {
    std::uint32_t word = 0;
    const int n = size - i < 4 ? size - i : 4;
    for (int j = 0; j < n; ++j) word |= std::uint32_t(p[i + j]) << (8 * j);
    const std::uint32_t before = low;
    low += word;
    // An unsigned sum that wrapped is smaller than what it started from: 0xFFFFFFFF + 2 leaves 1,
    // and the carry goes to the high word.
    if (low < before) ++high;
  }
  StoreLe(digest_, low);
  StoreLe(digest_ + 4, high);
}

// ---- TCipher_Sample --------------------------------------------------------------------------

TCipherClass TCipher_Sample::Class() { return &kCipherSampleInfo; }

const void* TCipher_Sample::KnownAnswer() const { return nullptr; }

std::uint32_t TCipher_Sample::Word(int index) const { return LoadLe(KeySchedule() + 4 * index); }

void TCipher_Sample::SetWord(int index, std::uint32_t value) {
  StoreLe(KeySchedule() + 4 * index, value);
}

void TCipher_Sample::EncryptBlock(void* block) {
  auto* b = static_cast<std::uint8_t*>(block);
  std::uint32_t s = Word(kS);
  const std::uint32_t m = Word(kM), a = Word(kA);
  for (int i = 0; i < BlockLength(); ++i) {
    // With the built-in s of 0x5A3C96E1 the first mask byte is 0x96.
    const std::uint8_t c = b[i] ^ static_cast<std::uint8_t>(s >> 8);
    b[i] = c;
    s = (c + s) * m + a;
  }
  // Stored back so that the next block goes on where this one stopped; m and a do not change.
  SetWord(kS, s);
}

void TCipher_Sample::DecryptBlock(void* block) {
  auto* b = static_cast<std::uint8_t*>(block);
  std::uint32_t s = Word(kS);
  const std::uint32_t m = Word(kM), a = Word(kA);
  for (int i = 0; i < BlockLength(); ++i) {
    // The ciphertext byte must be kept before it is overwritten, because the state is fed with
    // ciphertext in both directions.
    const std::uint8_t c = b[i];
    b[i] = c ^ static_cast<std::uint8_t>(s >> 8);
    s = (c + s) * m + a;
  }
  SetWord(kS, s);
}

void TCipher_Sample::Init(const void* key, int size, const void* init_vector) {
  BeginInit(size);
  SetWord(kS, kSampleS);
  SetWord(kM, kSampleM);
  SetWord(kA, kSampleA);
  // A short key replaces only the first bytes: five bytes set s and the lowest byte of m. Size 0
  // keeps the built-in state and leaves key untouched. Bytes from 12 on land where the saved copy
  // goes and are overwritten below.
  if (size > 0) std::memcpy(KeySchedule(), key, static_cast<std::size_t>(size));
  FinishInit(init_vector);
  // Taken after FinishInit, so any change that call makes to the state belongs to what ResetChain
  // restores.
  std::memcpy(KeySchedule() + 4 * kSaved, KeySchedule(), 12);
}

void TCipher_Sample::ResetChain() {
  TCipher::ResetChain();
  std::memcpy(KeySchedule(), KeySchedule() + 4 * kSaved, 12);
}

// ---- TStringFormat_Sample, TStringFormat_HEXVIEW ---------------------------------------------

std::string TStringFormat_Sample::TextToBinary(const char*, int) const { return {}; }

std::string TStringFormat_Sample::BinaryToText(const char* data, int length) const {
  TStringFormatList formats;
  GetStringFormats(&formats);
  std::string out;
  for (const TStringFormatLine& line : formats) {
    // Leaving out its own number is what stops this method from calling itself without end.
    if (!line.object || line.object->FormatNumber() == FormatNumber()) continue;
    out += line.object->DisplayName();
    out += ":\r\n\" ";
    out += line.object->BinaryToText(data, length);
    out += " \"\r\n\r\n";
  }
  return out;
}

std::string TStringFormat_HEXVIEW::TextToBinary(const char* text, int length) const {
  // Hexadecimal digits contain no comma, so the first one ends the digits even if the shown bytes
  // include more. "4142,{AB}" is read as "4142"; without a comma the whole text is read.
  const void* comma =
      length > 0 ? std::memchr(text, ',', static_cast<std::size_t>(length)) : nullptr;
  const int count =
      comma != nullptr ? static_cast<int>(static_cast<const char*>(comma) - text) : length;
  return FormatToBinary(text, count, 16);
}

std::string TStringFormat_HEXVIEW::BinaryToText(const char* data, int length) const {
  std::string out = BinaryToFormat(data, length, 16);
  out += ",{";
  for (int i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    // Other unprintable bytes pass through unchanged. The bytes 41 0A become "410A,{A.}".
    const bool control = c == 0x00 || c == 0x01 || c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0D;
    out += control ? '.' : static_cast<char>(c);
  }
  out += "}";
  return out;
}

// ---- registration ----------------------------------------------------------------------------

void RegisterSampleAlgorithms() {
  const std::string kind = "see Unit \"Sample\"";
  AddHashClass(THash_Sample::Class(), "Sample Hash", kind);
  AddCipherClass(TCipher_Sample::Class(), "Sample Cipher", kind);
  RegisterStringFormats(
      {std::make_shared<TStringFormat_Sample>(), std::make_shared<TStringFormat_HEXVIEW>()});
}

void RemoveSampleAlgorithms() {
  RemoveHashClass(THash_Sample::Class());
  RemoveCipherClass(TCipher_Sample::Class());
}

}  // namespace ostrel
