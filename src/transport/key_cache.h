#pragma once
// Keyed objects that the transport keeps between calls on one thread, so that a message does
// not decode its key texts and rebuild the cipher's key schedule again: RSA components by the
// key texts loaded into them, cipher managers by the session key they were keyed with. A text
// that differs in any character is another key and gets its own entry. Entries are few; the
// oldest is wiped when a new one needs its place, and WipeTransportKeys wipes them all.
//
// Only what a fresh object would do is kept: a component whose key text cannot be loaded is
// never stored, an RSA operation leaves its component as it was, and every cipher pass starts
// at the start vector, so equal calls give equal results with or without the cache.
//
// Threads: each thread has its own entries; WipeTransportKeys reaches the caller's only.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "crypto/cipher_manager.h"
#include "crypto/hash_manager.h"
#include "rsa/rsa.h"

namespace ostrel {

// Wipes and drops every key this thread's transport keeps (the end of a purchase).
void WipeTransportKeys();

namespace transport_detail {

// The hash manager that turns a session key into the cipher's key, and the keyed cipher.
struct KeyedCipher {
  THashManager hash;
  TCipherManager cipher;
  explicit KeyedCipher(const std::string& session_key);
};

class KeyCache {
 public:
  static constexpr std::size_t kMaxEntries = 8;

  static KeyCache& ForThisThread();
  KeyCache();
  ~KeyCache();
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;

  // A 512-bit component with PublicKey loaded (and PrivateKey, when given). Throws as
  // SetPublicKey and SetPrivateKey do; nothing is kept then.
  TRSA& Rsa(const std::string& public_key, const std::string* private_key);
  // The cipher keyed with SessionKey.
  TCipherManager& Cipher(const std::string& session_key);
  // Drops the cipher of SessionKey (after a pass that failed half-way).
  void ForgetCipher(const std::string& session_key);
  void WipeAll();

 private:
  struct RsaEntry {
    std::string public_key, private_key;
    bool has_private = false;
    std::unique_ptr<TRSA> rsa;
  };
  struct CipherEntry {
    std::string session_key;
    std::unique_ptr<KeyedCipher> keyed;
  };
  static void Wipe(RsaEntry& e);
  static void Wipe(CipherEntry& e);

  // Most recently used last.
  std::vector<RsaEntry> rsa_;
  std::vector<CipherEntry> ciphers_;
};

}  // namespace transport_detail
}  // namespace ostrel
