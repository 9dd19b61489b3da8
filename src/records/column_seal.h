#pragma once
// A secret kept in a column of a database server (the session keys of the banks' memories on
// PostgreSQL), sealed with a key that the data folder holds: the server, its data files, its
// write-ahead log, its dead row versions and its dumps hold the sealed bytes only. The SQLite
// files are the data folder's own (mode 0600, rows overwritten when they go); a server's files
// are its administrator's and outlive what we delete, so there the secret is sealed instead.
//
// The seal is encrypt-then-MAC with the project's own code (crypto/): three-key triple DES
// (TCipher_3DES, encrypt-decrypt-encrypt) in CBC mode under a fresh random start vector, the
// last short block coded as the cipher's CBC does it (so the sealed text is as long as the
// secret), then HMAC-SHA1 (RFC 2104) over the version, start vector and cipher text and over
// Bound, the row's own value that the secret belongs to (the key's digest): a sealed key
// copied into another row does not open there.
//
//   sealed = version (1 byte, 1) | start vector (8) | cipher text (as the secret) | tag (20)
//
// The key file (kSealKeyFile in the data folder) holds 56 random bytes (getrandom) as 112 hex
// digits and a newline: the cipher key (24), then the MAC key (32). It is made, mode 0600, when
// it is missing; made by several stores at once, all of them take the one that was linked into
// place first. Every server that uses one database needs the same file: what another key sealed
// does not open (ERecordsError), and a lost file leaves the sealed keys of the memories unread.
//
// Threads: a seal does not change once made; any thread may use it.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/secret.h"

namespace ostrel {

inline constexpr char kSealKeyFile[] = "pg-memory.key";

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

  // KeyBytes: kKeyBytes, the cipher key then the MAC key.
  explicit TColumnSeal(std::string_view keyBytes);

  std::string Seal(std::string_view secret, std::string_view bound) const;
  // The secret Sealed holds. Throws ERecordsError when this key did not seal it with Bound (or
  // it was changed since).
  Secret Open(std::string_view sealed, std::string_view bound) const;

 private:
  std::string Tag(std::string_view sealedBody, std::string_view bound) const;

  Secret cipher_key_;
  Secret mac_key_;
};

// HMAC-SHA1 (RFC 2104) of the pieces one after the other under Key: the 20 digest bytes.
std::string HmacSha1(std::string_view key, std::initializer_list<std::string_view> pieces);

}  // namespace ostrel
