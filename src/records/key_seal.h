#pragma once
// The gateway's peer private keys as a database server keeps them: sealed under a key that the
// data folder holds (brana.key, its owner's alone like the tables), so that neither the
// server's files and backups nor anyone who may read its tables sees a private key.
//
// A sealed key is the version byte 1, a start vector of 24 random bytes (getrandom), the private
// key encrypted with the cipher the bodies are sealed with (TCipher_3TDES, "DES Triple 24byte")
// in cipher block chaining (a last partial block XORed with the encryption of the chain, so the
// length is kept), and HMAC-SHA1 (crypto/hmac.h) over everything before it and the pair's
// public key. Of the seal key's 48 bytes the first 24 key the cipher and the last 24 the HMAC.
// A sealed key opens only under its own seal key and beside its own public key: one sealed
// under another brana.key, changed, cut short or moved to another pair's row is refused
// (ERecordsError), never read as a key.
//
// Threads: a TKeySeal may be used by one thread at a time.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/secret.h"

namespace ostrel {

inline constexpr char kGatewaySealFile[] = "brana.key";

class TKeySeal {
 public:
  static constexpr std::size_t kKeyBytes = 48;
  // Throws ERecordsError unless Key has kKeyBytes bytes.
  explicit TKeySeal(const Secret& key);

  std::string Seal(std::string_view private_key, std::string_view public_key) const;
  Secret Open(std::string_view sealed, std::string_view public_key) const;
  // A digest that tells this seal key from any other without telling anything of it (an HMAC
  // of a fixed text), for a store to see at once whether it has the key its rows are sealed with.
  std::string Fingerprint() const;

 private:
  Secret key_;
};

// The seal key of the data folder DataDir (its brana.key), made when the file is missing:
// 48 random bytes in a new file of mode 0600, written and synced under another name and then
// linked in place, so two processes that start at once read the same key. ERecordsError when
// the file cannot be read or made, or holds anything but 48 bytes.
Secret GatewaySealKey(const std::string& data_dir);

}  // namespace ostrel
