/*
 * Seals secrets with triple DES and an HMAC-SHA1 tag under a key read from the data folder.
 * OfFolder opens the key file, has MakeKeyFile create it when it is missing, checks it and decodes
 * its hex digits for the constructor. Seal and Open both go through Tag, so they agree on what the
 * tag covers, and Open compares the tag before it decrypts anything.
 */
#include "records/column_seal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/random_bytes.h"
#include "crypto/des_cipher.h"
#include "crypto/hash_md4.h"
#include "crypto/hmac.h"
#include "platform/write_all.h"
#include "records/records_error.h"

namespace ostrel {
namespace {

constexpr char kVersion = 1;

// The value of a hex digit in either case ('c' gives 12), or -1, which the caller must test before
// it joins two of them.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[noreturn]] void FileFails(const std::string& path, const std::string& why) {
  throw ERecordsError("The seal key " + path + ": " + why);
}

// A new key file in place, unless another store put one there first: written whole under a name
// of its own, then linked to Path, which fails when Path is there already.
void MakeKeyFile(const std::string& folder, const std::string& path) {
  // Beside the key file, since a hard link cannot cross file systems.
  std::string temp = path + ".XXXXXX";
  int fd = ::mkstemp(temp.data());  // mode 0600
  if (fd < 0) FileFails(path, std::string("cannot be made: ") + std::strerror(errno));
  Secret key(TColumnSeal::kKeyBytes, '\0');
  Secret text;
  int error = 0;
  try {
    RandomBytes(key.data(), key.size());
    static constexpr char kDigits[] = "0123456789abcdef";
    for (char c : key) {
      const auto b = static_cast<unsigned char>(c);
      text += kDigits[b >> 4];
      text += kDigits[b & 15];
    }
    text += '\n';
    error = WriteAll(fd, text.view());
    // Synced before the link below, so that the key's name is not given to a file whose bytes have
    // yet to reach the disk.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  ::close(fd);
  // EEXIST is no failure: another store's key came first, and OfFolder opens that one next.
  if (error == 0 && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) error = errno;
  ::unlink(temp.c_str());
  if (error != 0) FileFails(path, std::string("cannot be written: ") + std::strerror(error));
  // The new name lasts once the folder is on the disk.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

TColumnSeal TColumnSeal::OfFolder(const std::string& folder) {
  const std::string path = folder + "/" + kSealKeyFile;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // Only a missing file leads to a new key. Any other failure is reported, since a fresh key would
  // not open what is sealed already.
  if (fd < 0 && errno == ENOENT) {
    MakeKeyFile(folder, path);
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) FileFails(path, std::string("cannot be read: ") + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    FileFails(path, "is no file");
  }
  // Read from the open descriptor, so the mode belongs to the very file whose bytes are used.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    ::close(fd);
    FileFails(path, "may be read by other users; chmod 600 it");
  }
  // Two bytes beyond the 112 digits leave room for a CR LF ending, and let a 113th digit show up
  // in the size check.
  Secret text(2 * kKeyBytes + 2, '\0');
  std::size_t size = 0;
  for (;;) {
    ssize_t got = ::read(fd, text.data() + size, text.size() - size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size += static_cast<std::size_t>(got);
    if (size == text.size()) break;
  }
  ::close(fd);
  while (size > 0 && (text[size - 1] == '\n' || text[size - 1] == '\r')) --size;
  if (size != 2 * kKeyBytes) FileFails(path, "holds no key of " + std::to_string(2 * kKeyBytes) + " hex digits");
  Secret key(kKeyBytes, '\0');
  for (std::size_t i = 0; i < kKeyBytes; ++i) {
    const int high = HexDigit(text[2 * i]), low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) FileFails(path, "holds no key of " + std::to_string(2 * kKeyBytes) + " hex digits");
    // The digits '3' and 'f' give 3 * 16 + 15 = 63.
    key[i] = static_cast<char>(high * 16 + low);
  }
  return TColumnSeal(key.view());
}

TColumnSeal::TColumnSeal(std::string_view keyBytes) : key_(keyBytes) {
  if (keyBytes.size() != kKeyBytes) throw ERecordsError("A seal's key is " + std::to_string(kKeyBytes) + " bytes");
}

std::string TColumnSeal::Tag(std::string_view sealedBody, std::string_view bound) const {
  const std::uint32_t n = static_cast<std::uint32_t>(bound.size());
  // The length goes first so that Bound and body cannot trade bytes: "ab" with "c" and "a" with
  // "bc" would otherwise be tagged alike. A Bound of 300 bytes gives 0, 0, 1, 44.
  const char length[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                          static_cast<char>(n)};
  std::string text(length, 4);
  text += bound;
  text += sealedBody;
  return HmacDigest(THash_SHA1::Class(), key_.view().substr(kCipherKeyBytes), text);
}

std::string TColumnSeal::Fingerprint() const {
  // Under the whole key, so that a key file with either half changed has another one.
  return HmacDigest(THash_SHA1::Class(), key_.view(), "ostrel column seal key");
}

std::string TColumnSeal::Seal(std::string_view secret, std::string_view bound) const {
  // A secret of 10 bytes takes 1 + 8 + 10 = 19 here, and 39 once the tag is added.
  std::string sealed(1 + kVectorBytes + secret.size(), '\0');
  sealed[0] = kVersion;
  RandomBytes(sealed.data() + 1, kVectorBytes);
  TCipher_3DES cipher;
  cipher.SetMode(cmCBC);
  cipher.Init(key_.data(), static_cast<int>(kCipherKeyBytes), sealed.data() + 1);
  cipher.EncryptBuffer(secret.data(), sealed.data() + 1 + kVectorBytes, static_cast<int>(secret.size()));
  // The tag is computed before it is appended, so it covers version, start vector and cipher text.
  sealed += Tag(sealed, bound);
  return sealed;
}

Secret TColumnSeal::Open(std::string_view sealed, std::string_view bound) const {
  // The size test also keeps the subtractions below from wrapping; exactly 29 bytes hold an empty
  // secret.
  if (sealed.size() < kOverhead || sealed[0] != kVersion) throw ERecordsError("A sealed secret is damaged");
  const std::string_view body = sealed.substr(0, sealed.size() - kTagBytes);
  // Compared in the same time however early they differ.
  const Secret tag(Tag(body, bound));
  if (!(tag == sealed.substr(body.size()))) {
    throw ERecordsError(
        "A sealed secret does not open under the data folder's key (" + std::string(kSealKeyFile) +
        "): it was sealed under another key, for another row, or changed");
  }
  // Sealed text of 39 bytes has a body of 19 and a secret of 10.
  Secret secret(body.size() - 1 - kVectorBytes, '\0');
  TCipher_3DES cipher;
  cipher.SetMode(cmCBC);
  cipher.Init(key_.data(), static_cast<int>(kCipherKeyBytes), body.data() + 1);
  cipher.DecryptBuffer(body.data() + 1 + kVectorBytes, secret.data(), static_cast<int>(secret.size()));
  return secret;
}

}  // namespace ostrel
