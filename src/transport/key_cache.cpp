#include "transport/key_cache.h"

#include <algorithm>

#include "transport/transport_detail.h"

namespace ostrel {

void WipeTransportKeys() { transport_detail::KeyCache::ForThisThread().WipeAll(); }

namespace transport_detail {
namespace {

const char kDigestAlgorithm[] = "Message Digest 5";
const char kCipherAlgorithm[] = "DES Triple 24byte";

// Moves the entry at It to the back (most recently used) and returns it.
template <class Entries>
typename Entries::value_type& Touch(Entries& entries, typename Entries::iterator it) {
  std::rotate(it, it + 1, entries.end());
  return entries.back();
}

}  // namespace

KeyedCipher::KeyedCipher(const std::string& session_key) {
  hash.SetAlgorithm(kDigestAlgorithm);
  cipher.SetHashManager(&hash);
  cipher.SetAlgorithm(kCipherAlgorithm);
  cipher.InitKey(session_key, nullptr);
}

KeyCache& KeyCache::ForThisThread() {
  thread_local KeyCache cache;
  return cache;
}

KeyCache::KeyCache() {
  // Never reallocated, so no copy of a key text is left behind in a freed buffer.
  rsa_.reserve(kMaxEntries);
  ciphers_.reserve(kMaxEntries);
}

KeyCache::~KeyCache() { WipeAll(); }

void KeyCache::Wipe(RsaEntry& e) {
  transport_detail::Wipe(e.public_key);
  transport_detail::Wipe(e.private_key);
  e.rsa.reset();  // the component overwrites its private exponent and key text
}

void KeyCache::Wipe(CipherEntry& e) {
  transport_detail::Wipe(e.session_key);
  e.keyed.reset();  // the cipher overwrites its key schedule and vectors
}

TRSA& KeyCache::Rsa(const std::string& public_key, const std::string* private_key) {
  const bool has_private = private_key != nullptr;
  auto it = std::find_if(rsa_.begin(), rsa_.end(), [&](const RsaEntry& e) {
    return e.has_private == has_private && e.public_key == public_key &&
           (!has_private || e.private_key == *private_key);
  });
  if (it != rsa_.end()) return *Touch(rsa_, it).rsa;

  // Loaded before it is stored: a key text that fails is tried afresh next time.
  auto rsa = std::make_unique<TRSA>();
  rsa->SetKeyBits(kb0512);
  rsa->SetPublicKey(public_key);
  if (has_private) rsa->SetPrivateKey(*private_key);
  if (rsa_.size() >= kMaxEntries) {
    Wipe(rsa_.front());
    rsa_.erase(rsa_.begin());
  }
  RsaEntry entry;
  entry.public_key = public_key;
  if (has_private) entry.private_key = *private_key;
  entry.has_private = has_private;
  entry.rsa = std::move(rsa);
  rsa_.push_back(std::move(entry));
  return *rsa_.back().rsa;
}

TCipherManager& KeyCache::Cipher(const std::string& session_key) {
  auto it = std::find_if(ciphers_.begin(), ciphers_.end(),
                         [&](const CipherEntry& e) { return e.session_key == session_key; });
  if (it != ciphers_.end()) return Touch(ciphers_, it).keyed->cipher;

  auto keyed = std::make_unique<KeyedCipher>(session_key);
  if (ciphers_.size() >= kMaxEntries) {
    Wipe(ciphers_.front());
    ciphers_.erase(ciphers_.begin());
  }
  ciphers_.push_back({session_key, std::move(keyed)});
  return ciphers_.back().keyed->cipher;
}

void KeyCache::ForgetCipher(const std::string& session_key) {
  auto it = std::find_if(ciphers_.begin(), ciphers_.end(),
                         [&](const CipherEntry& e) { return e.session_key == session_key; });
  if (it == ciphers_.end()) return;
  Wipe(*it);
  ciphers_.erase(it);
}

void KeyCache::WipeAll() {
  for (RsaEntry& e : rsa_) Wipe(e);
  for (CipherEntry& e : ciphers_) Wipe(e);
  rsa_.clear();
  ciphers_.clear();
}

}  // namespace transport_detail
}  // namespace ostrel
