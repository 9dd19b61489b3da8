#include "rsa/rsa.h"

#include <array>
#include <string_view>

#include "core/secret.h"

namespace ostrel {

namespace {

// The order differs from standard Base64 (A is 12 here, not 0), so an ordinary Base64 decoder
// would return other bytes.
constexpr char kAlphabet[] = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr char kInvalidCharacter[] = "Error converting from Base64 - invalid character";

// The value of every byte in the key alphabet, -1 for the bytes outside it.
constexpr auto kValues = [] {
  std::array<signed char, 256> t{};
  t.fill(-1);
  // Stops at 64 to leave out the string's closing null, which must stay invalid.
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  return t;
}();

// Decoded into a Secret, which scrubs what it held, whichever key number it was.
void Decode(std::string_view text, Secret& out) {
  // Written through a pointer into a text sized for the whole result, then cut to what was
  // written: no growth checks per byte.
  out.clear();
  out.resize(text.size() / 4 * 3 + 2);
  char* w = out.data();
  std::uint32_t bits = 0;
  unsigned count = 0;
  for (unsigned char ch : text) {
    const int value = kValues[ch];
    if (value < 0) {
      out.clear();
      throw EConvertError(kInvalidCharacter);
    }
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    if (++count == 4) {
      w[0] = static_cast<char>(bits >> 16);
      w[1] = static_cast<char>(bits >> 8);
      w[2] = static_cast<char>(bits);
      w += 3;
      bits = 0;
      count = 0;
    }
  }
  // A last group of 2 or 3 characters gives 1 or 2 bytes; leftover low bits are dropped.
  if (count == 2) {
    *w++ = static_cast<char>(bits >> 4);
  } else if (count == 3) {
    w[0] = static_cast<char>(bits >> 10);
    w[1] = static_cast<char>(bits >> 2);
    w += 2;
  }
  bits = 0;
  out.resize(static_cast<std::size_t>(w - out.data()));
}

// Key numbers: words from the first four bytes up, each word's first byte most significant;
// a short last group makes a word of its bytes alone.
void ReadKeyNumber(TDigit* number, const Secret& bytes) {
  NumZero(number, TRSA::kNumberDigits);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    TDigit word = 0;
    for (std::size_t j = i; j < i + 4 && j < bytes.size(); ++j) {
      word = (word << 8) | static_cast<unsigned char>(bytes[j]);
    }
    number[i / 4] = word;
  }
}

// Block numbers: the first byte is the least significant.
void ReadBlockNumber(TDigit* number, const unsigned char* bytes, std::size_t count) {
  NumZero(number, TRSA::kNumberDigits);
  for (std::size_t i = 0; i < count; ++i) {
    // Bytes 01 02 03 04 05 give number[0] = 0x04030201, the opposite order within a word to
    // ReadKeyNumber.
    number[i / 4] |= static_cast<TDigit>(bytes[i]) << (8 * (i % 4));
  }
}

// Undoes ReadBlockNumber, appending to out. Decryption passes one byte less than the key size,
// which leaves off the top byte; it is zero in every block PublicEncrypt builds.
void WriteBlockNumber(std::string& out, const TDigit* number, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(static_cast<char>(number[i / 4] >> (8 * (i % 4))));
  }
}

}  // namespace

TRSA::TRSA() = default;

TRSA::~TRSA() { Scrub(private_exponent_, sizeof(private_exponent_)); }

void TRSA::DoStatusUpdate() {
  if (on_status_update_) on_status_update_(*this);
}

void TRSA::Report(const char* status) {
  // Stored before the callback runs, so that the callback can read the new status.
  status_ = status;
  DoStatusUpdate();
}

// An unknown value falls back to 512 bits, and key_bits_ is corrected to match. Keys are not
// parsed again here, so load them after this call.
void TRSA::SetKeyBits(TKeyBits value) {
  key_bits_ = value;
  switch (value) {
    case kb1024:
      key_words_ = 32;
      Report("TRSA using 1024 bit key");
      break;
    case kb2048:
      key_words_ = 64;
      Report("TRSA using 2048 bit key");
      break;
    case kb0512:
    default:
      key_bits_ = kb0512;
      key_words_ = 16;
      Report("TRSA using 512 bit key");
      break;
  }
}

void TRSA::SetPublicKey(std::string_view value) {
  NumZero(public_exponent_, kNumberDigits);
  NumZero(modulus_, kNumberDigits);
  public_key_loaded_ = false;
  const std::size_t cipher_bytes = 4 * static_cast<std::size_t>(key_words_);

  std::size_t colon = value.find(':');
  if (colon == std::string::npos) Fail<EInvalidKey>("Public key not valid", "Public key not valid");
  const std::string_view text(value);
  Secret bytes;
  try {
    Decode(text.substr(0, colon), bytes);
  } catch (const EConvertError&) {
    Fail<EConvertError>("Public key not valid", "Public key not valid");
  }
  if (bytes.size() > cipher_bytes) {
    Fail<EInvalidKey>("Public key has incorrect length", "Public key has incorrect length");
  }
  ReadKeyNumber(public_exponent_, bytes);

  try {
    Decode(text.substr(colon + 1), bytes);
  } catch (const EConvertError&) {
    NumZero(public_exponent_, kNumberDigits);
    Fail<EConvertError>("Public key not valid", "Public key not valid");
  }
  if (bytes.size() != cipher_bytes) {
    Fail<EInvalidKey>("Public key has incorrect length", "Public key has incorrect length");
  }
  ReadKeyNumber(modulus_, bytes);

  public_key_loaded_ = true;
  public_key_.assign(value);
  Report("Public key loaded OK");
}

void TRSA::SetPrivateKey(std::string_view value) {
  NumZero(modulus_, kNumberDigits);
  NumZero(private_exponent_, kNumberDigits);
  private_key_loaded_ = false;
  const std::size_t cipher_bytes = 4 * static_cast<std::size_t>(key_words_);

  // The modulus part and a missing colon are reported in the public key's words.
  std::size_t colon = value.find(':');
  if (colon == std::string::npos) Fail<EInvalidKey>("Public key not valid", "Public key not valid");
  const std::string_view text(value);
  Secret bytes;
  try {
    Decode(text.substr(0, colon), bytes);
  } catch (const EConvertError&) {
    Fail<EConvertError>("Public key not valid", "Public key not valid");
  }
  if (bytes.size() > cipher_bytes) {
    Fail<EInvalidKey>("Public key has incorrect length", "Public key has incorrect length");
  }
  ReadKeyNumber(modulus_, bytes);

  try {
    Decode(text.substr(colon + 1), bytes);
  } catch (const EConvertError&) {
    Fail<EConvertError>("Private key not valid", "Private key not valid");
  }
  if (bytes.size() != cipher_bytes) {
    Fail<EInvalidKey>("Private key has incorrect length", "Private key has incorrect length");
  }
  ReadKeyNumber(private_exponent_, bytes);

  private_key_loaded_ = true;
  private_key_.assign(value);
  Report("Private key loaded OK");
}

void TRSA::SetSignature(const std::string& value) {
  signature_loaded_ = false;
  const std::size_t cipher_bytes = 4 * static_cast<std::size_t>(key_words_);
  Secret bytes;
  try {
    Decode(value, bytes);
  } catch (const EConvertError&) {
    Fail<EConvertError>("Signature not valid", "Signature not valid");
  }
  if (bytes.size() != cipher_bytes) {
    Fail<EConvertError>("Signature has incorrect length", "Signature has incorrect length");
  }
  ReadBlockNumber(signature_value_, reinterpret_cast<const unsigned char*>(bytes.data()),
                  bytes.size());
  signature_ = value;
  signature_loaded_ = true;
}

std::string TRSA::PublicEncrypt(std::string_view text) {
  // Without a key size no key can be in use (and the block size would be meaningless).
  if (!public_key_loaded_ || key_words_ <= 0) {
    Fail<ENoKeyLoaded>("Public key not loaded", "Public key not loaded");
  }
  const std::size_t plain_bytes = 4 * static_cast<std::size_t>(key_words_) - 1;
  const std::size_t cipher_bytes = plain_bytes + 1;

  // Every text gains 1 to B pad bytes, each holding the pad length.
  const std::size_t pad = plain_bytes - text.size() % plain_bytes;
  Secret padded;
  padded.reserve(text.size() + pad);
  padded.append(text);
  padded.append(pad, static_cast<char>(pad));

  std::string cipher;
  cipher.reserve(padded.size() / plain_bytes * cipher_bytes);
  TDigit block[kNumberDigits];
  TDigit result[kNumberDigits];
  const auto* bytes = reinterpret_cast<const unsigned char*>(padded.data());
  for (std::size_t at = 0; at < padded.size(); at += plain_bytes) {
    ReadBlockNumber(block, bytes + at, plain_bytes);
    NumModExpPublic(result, block, public_exponent_, kNumberDigits, modulus_, kNumberDigits);
    WriteBlockNumber(cipher, result, cipher_bytes);
  }
  Scrub(block, sizeof(block));
  Scrub(result, sizeof(result));
  return EncodeRsaText(cipher);
}

std::string TRSA::PrivateDecrypt(const std::string& text) {
  if (!private_key_loaded_ || key_words_ <= 0) {
    Fail<ENoKeyLoaded>("Private key not loaded", "Private key not loaded");
  }
  const std::size_t cipher_bytes = 4 * static_cast<std::size_t>(key_words_);
  const std::size_t plain_bytes = cipher_bytes - 1;

  Secret cipher;
  try {
    Decode(text, cipher);
  } catch (const EConvertError&) {
    Fail<EConvertError>("String not valid", "String not valid");
  }
  const std::size_t blocks = cipher.size() / cipher_bytes;
  if (blocks == 0) Fail<EConvertError>("String not valid", "String has incorrect length");

  std::string plain;
  plain.reserve(blocks * plain_bytes);
  TDigit block[kNumberDigits];
  TDigit result[kNumberDigits];
  const auto* bytes = reinterpret_cast<const unsigned char*>(cipher.data());
  for (std::size_t k = 0; k < blocks; ++k) {
    ReadBlockNumber(block, bytes + k * cipher_bytes, cipher_bytes);
    NumModExp(result, block, private_exponent_, kNumberDigits, modulus_, kNumberDigits);
    WriteBlockNumber(plain, result, plain_bytes);
  }
  Scrub(block, sizeof(block));
  Scrub(result, sizeof(result));

  // The last byte says how many to drop; the pad bytes are not otherwise examined.
  const std::size_t pad = static_cast<unsigned char>(plain.back());
  if (pad >= plain.size()) {
    Scrub(plain);
  } else {
    Scrub(plain.data() + plain.size() - pad, pad);
    plain.resize(plain.size() - pad);
  }
  return plain;
}

namespace {

// Digest and its pad bytes, each holding the pad length, filling one block of Plain bytes.
void PadToBlock(Secret& out, std::string_view digest, std::size_t plain_bytes) {
  const std::size_t pad = plain_bytes - digest.size();
  out.assign(digest);
  out.append(pad, static_cast<char>(pad));
}

}  // namespace

std::string TRSA::SignDigest(std::string_view digest) {
  if (!private_key_loaded_ || key_words_ <= 0) {
    Fail<ENoKeyLoaded>("Private key not loaded", "Private key not loaded");
  }
  const std::size_t plain_bytes = 4 * static_cast<std::size_t>(key_words_) - 1;
  if (digest.empty() || digest.size() >= plain_bytes) {
    Fail<EConvertError>("String not valid", "String has incorrect length");
  }
  Secret padded;
  PadToBlock(padded, digest, plain_bytes);
  TDigit block[kNumberDigits];
  TDigit result[kNumberDigits];
  ReadBlockNumber(block, reinterpret_cast<const unsigned char*>(padded.data()), plain_bytes);
  NumModExp(result, block, private_exponent_, kNumberDigits, modulus_, kNumberDigits);
  std::string signature;
  WriteBlockNumber(signature, result, plain_bytes + 1);
  Scrub(block, sizeof(block));
  Scrub(result, sizeof(result));
  return EncodeRsaText(signature);
}

bool TRSA::VerifyDigest(std::string_view digest, const std::string& signature) {
  if (!public_key_loaded_ || key_words_ <= 0) {
    Fail<ENoKeyLoaded>("Public key not loaded", "Public key not loaded");
  }
  const std::size_t plain_bytes = 4 * static_cast<std::size_t>(key_words_) - 1;
  const std::size_t cipher_bytes = plain_bytes + 1;
  if (digest.empty() || digest.size() >= plain_bytes) return false;
  Secret bytes;
  try {
    Decode(signature, bytes);
  } catch (const EConvertError&) {
    return false;
  }
  if (bytes.size() != cipher_bytes) return false;
  TDigit block[kNumberDigits];
  TDigit result[kNumberDigits];
  ReadBlockNumber(block, reinterpret_cast<const unsigned char*>(bytes.data()), cipher_bytes);
  // A number of the modulus or above is no signature of anything.
  if (NumCompare(block, modulus_, kNumberDigits) >= 0) return false;
  NumModExpPublic(result, block, public_exponent_, kNumberDigits, modulus_, kNumberDigits);
  std::string got;
  WriteBlockNumber(got, result, cipher_bytes);
  Secret want;
  PadToBlock(want, digest, plain_bytes);
  want.push_back('\0');  // the top byte of a block that came from Plain bytes
  unsigned char differ = 0;
  for (std::size_t i = 0; i < cipher_bytes; ++i) {
    differ |= static_cast<unsigned char>(got[i] ^ want[i]);
  }
  return differ == 0;
}

std::string TRSA::EncodeRsaText(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    std::uint32_t group = (static_cast<std::uint32_t>(b[i]) << 16) | (b[i + 1] << 8) | b[i + 2];
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(kAlphabet[(group >> 6) & 63]);
    out.push_back(kAlphabet[group & 63]);
  }
  if (n - i == 1) {
    std::uint32_t group = static_cast<std::uint32_t>(b[i]) << 16;
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
  } else if (n - i == 2) {
    std::uint32_t group = (static_cast<std::uint32_t>(b[i]) << 16) | (b[i + 1] << 8);
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(kAlphabet[(group >> 6) & 63]);
  }
  return out;
}

std::string TRSA::DecodeRsaText(const std::string& text) {
  Secret out;
  Decode(text, out);
  return std::string(out.view());
}

}  // namespace ostrel
