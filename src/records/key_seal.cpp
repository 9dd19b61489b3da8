/*
 * Seals private keys for storage, opens them again, and reads or makes the seal key file. Seal
 * encrypts first and then appends an HMAC over the result and the public key; Open checks that
 * HMAC before it decrypts. GatewaySealKey supplies the 48 bytes from which a TKeySeal is built.
 */
#include "records/key_seal.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "crypto/des_cipher.h"
#include "crypto/hash_md4.h"
#include "crypto/hmac.h"
#include "records/records_error.h"

namespace ostrel {
namespace {

constexpr char kVersion = 1;
// A sealed key is 45 bytes longer than the private key: 100 bytes become 1 + 24 + 100 + 20 = 145.
constexpr std::size_t kVector = 24;  // the cipher's block
constexpr std::size_t kMac = 20;     // SHA-1
constexpr std::size_t kCipherKey = 24;

// getrandom may be interrupted or give fewer bytes than asked, so the loop goes on until the whole
// buffer is filled.
void RandomBytes(char* out, std::size_t count) {
  while (count > 0) {
    ssize_t got = getrandom(out, count, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw ERecordsError(std::string("Cannot read random numbers for a seal: ") +
                          std::strerror(errno));
    }
    out += got;
    count -= static_cast<std::size_t>(got);
  }
}

// What the HMAC covers: the sealed bytes before it and the public key, its length first so
// that no other split of the same bytes gives the same text.
std::string MacText(std::string_view head, std::string_view public_key) {
  // For the public key "AB" the text ends in "2:AB".
  std::string text(head);
  text += std::to_string(public_key.size());
  text += ':';
  text += public_key;
  return text;
}

// Goes through all bytes even after a difference, so the time taken does not tell where the first
// one lies.
bool SameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Reads errno, so no other call may change it between the failure and this one.
[[noreturn]] void FileFails(const std::string& what, const std::string& path) {
  throw ERecordsError("The seal key " + path + " " + what + ": " + std::strerror(errno));
}

}  // namespace

TKeySeal::TKeySeal(const Secret& key) : key_(key) {
  if (key_.size() != kKeyBytes)
    throw ERecordsError("A seal key has " + std::to_string(kKeyBytes) + " bytes, not " +
                        std::to_string(key_.size()));
}

std::string TKeySeal::Seal(std::string_view private_key, std::string_view public_key) const {
  std::string sealed(1 + kVector + private_key.size(), '\0');
  sealed[0] = kVersion;
  // A fresh vector for each call makes two seals of the same key differ.
  RandomBytes(sealed.data() + 1, kVector);
  {
    TCipher_3TDES cipher;  // its schedule is wiped when it goes
    cipher.SetMode(cmCBC);
    cipher.Init(key_.data(), static_cast<int>(kCipherKey), sealed.data() + 1);
    cipher.EncryptBuffer(private_key.data(), sealed.data() + 1 + kVector,
                         static_cast<int>(private_key.size()));
  }
  sealed +=
      HmacDigest(THash_SHA1::Class(), key_.view().substr(kCipherKey), MacText(sealed, public_key));
  return sealed;
}

Secret TKeySeal::Open(std::string_view sealed, std::string_view public_key) const {
  // The length test comes first: it keeps the index and the subtraction below within the text. An
  // empty private key gives exactly the least length, 45.
  if (sealed.size() < 1 + kVector + kMac || sealed[0] != kVersion)
    throw ERecordsError("A sealed private key is not in the form this build seals");
  const std::string_view head = sealed.substr(0, sealed.size() - kMac);
  if (!SameBytes(HmacDigest(THash_SHA1::Class(), key_.view().substr(kCipherKey),
                            MacText(head, public_key)),
                 sealed.substr(head.size()))) {
    throw ERecordsError(
        "A sealed private key does not open: it was sealed under another seal key, for another "
        "public key, or "
        "changed");
  }
  // What is left without version and vector: of 145 sealed bytes the head has 125 and the key 100.
  Secret plain(head.size() - 1 - kVector, '\0');
  TCipher_3TDES cipher;
  cipher.SetMode(cmCBC);
  cipher.Init(key_.data(), static_cast<int>(kCipherKey), head.data() + 1);
  cipher.DecryptBuffer(head.data() + 1 + kVector, plain.data(), static_cast<int>(plain.size()));
  return plain;
}

std::string TKeySeal::Fingerprint() const {
  return HmacDigest(THash_SHA1::Class(), key_.view().substr(kCipherKey), "ostrel gateway seal key");
}

Secret GatewaySealKey(const std::string& data_dir) {
  const std::string path = data_dir + "/" + kGatewaySealFile;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Only a missing file leads to a new key. One that exists but cannot be opened is an error,
  // since rows sealed under it would not open with another.
  if (fd < 0 && errno == ENOENT) {
    // The process id keeps two starting processes from writing the same temporary file.
    const std::string made = path + "." + std::to_string(::getpid()) + ".new";
    int out = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) FileFails("cannot be made", made);
    Secret key(TKeySeal::kKeyBytes, '\0');
    RandomBytes(key.data(), key.size());
    const bool written = ::write(out, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                         ::fsync(out) == 0;
    ::close(out);
    // Whoever links first made the key; the others read it.
    const bool linked = written && (::link(made.c_str(), path.c_str()) == 0 || errno == EEXIST);
    // unlink may change errno, which FileFails still needs.
    const int why = errno;
    ::unlink(made.c_str());
    errno = why;
    if (!linked) FileFails("cannot be written", path);
    // Syncing the folder makes the new name last through a power failure; if the folder cannot be
    // opened, the step is skipped.
    if (int dir = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    // Read back through the final name, because the key there may be the one another process
    // linked first.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) FileFails("cannot be read", path);
  // Room for one byte too many, so that a longer file is noticed: it gives 49 and fails the test
  // below.
  Secret key(TKeySeal::kKeyBytes + 1, '\0');
  std::size_t got = 0;
  while (got < key.size()) {
    ssize_t n = ::read(fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != TKeySeal::kKeyBytes)
    throw ERecordsError("The seal key " + path + " holds " + std::to_string(got) + " bytes, not " +
                        std::to_string(TKeySeal::kKeyBytes));
  key.resize(TKeySeal::kKeyBytes);
  return key;
}

}  // namespace ostrel
