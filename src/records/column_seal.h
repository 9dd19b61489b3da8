#pragma once
// A secret kept in a column of a database server (the session keys of the banks' memories, the
// gateway's peer private keys on PostgreSQL), sealed with a key that the data folder holds: the
// server, its data files, its write-ahead log, its dead row versions and its dumps hold the
// sealed bytes only. The SQLite files are the data folder's own (mode 0600, rows overwritten
// when they go); a server's files are its administrator's and outlive what we delete, so there
// the secret is sealed instead.
//
// The seal is encrypt-then-MAC with the project's own code (crypto/): three-key triple DES
// (TCipher_3DES, encrypt-decrypt-encrypt) in CBC mode under a fresh random start vector, the
// last short block coded as the cipher's CBC does it (so the sealed text is as long as the
// secret), then HMAC-SHA1 (crypto/hmac.h) over Bound, the row's own value that the secret
// belongs to (a memory's key digest, a peer key pair's public key), and the version, start
// vector and cipher text: a sealed secret copied into another row does not open there.
//
//   sealed = version (1 byte, 1) | start vector (8) | cipher text (as the secret) | tag (20)
//   tag    = HMAC-SHA1(MAC key, length of Bound (4 bytes, big-endian) | Bound | version |
//                      start vector | cipher text)
//
// The key file (kSealKeyFile in the data folder) holds 56 random bytes as 112 hex digits and a
// newline: the cipher key (24), then the MAC key (32). It is the one key of every secret a
// database server keeps for this data folder. It is made, mode 0600, when it is missing; made
// by several stores at once, all of them take the one that was linked into place first. Every
// server that uses one database needs the same file: what another key sealed does not open
// (ERecordsError), and a lost file leaves the sealed secrets unread.
//
// Threads: a seal does not change once made; any thread may use it.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/secret.h"

namespace ostrel {

inline constexpr char kSealKeyFile[] = "pg-seal.key";

class TColumnSeal {
 public:
  static constexpr std::size_t kCipherKeyBytes = 24;
  static constexpr std::size_t kMacKeyBytes = 32;
  static constexpr std::size_t kKeyBytes = kCipherKeyBytes + kMacKeyBytes;
  static constexpr std::size_t kVectorBytes = 8;
  static constexpr std::size_t kTagBytes = 20;
  static constexpr std::size_t kOverhead = 1 + kVectorBytes + kTagBytes;

  // The key of Folder's kSealKeyFile, made when missing. Throws ERecordsError naming the file
  // when it cannot be read or made, holds no key, or may be read by the group or others.
  static TColumnSeal OfFolder(const std::string& folder);

  // KeyBytes: kKeyBytes, the cipher key then the MAC key. Throws ERecordsError otherwise.
  explicit TColumnSeal(std::string_view keyBytes);

  std::string Seal(std::string_view secret, std::string_view bound) const;
  // The secret Sealed holds. Throws ERecordsError when this key did not seal it with Bound (or
  // it was changed since).
  Secret Open(std::string_view sealed, std::string_view bound) const;

  // A digest that tells this key from any other and nothing of it (the HMAC of a fixed text
  // under the whole key), for a store to see at once whether it has the key its rows are sealed
  // with.
  std::string Fingerprint() const;

 private:
  std::string Tag(std::string_view sealedBody, std::string_view bound) const;

  Secret key_;  // the cipher key, then the MAC key
};

}  // namespace ostrel
