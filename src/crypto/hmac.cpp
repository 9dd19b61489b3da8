/*
 * Computes a keyed digest with one hash object used for up to three digests in turn: the long key,
 * the inner hash and the outer hash.
 */
#include "crypto/hmac.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "core/secret.h"

namespace ostrel {

std::string HmacDigest(THashClass hash, std::string_view key, std::string_view message) {
  constexpr int kBlock = 64;
  std::unique_ptr<THash> h = hash->Create();
  std::uint8_t pad[kBlock] = {};
  if (key.size() > static_cast<std::size_t>(kBlock)) {
    h->StartDigest();
    h->AddData(key.data(), static_cast<int>(key.size()));
    h->FinishDigest();
    std::memcpy(pad, h->DigestBytes(), static_cast<std::size_t>(h->DigestLength()));
  } else {
    std::memcpy(pad, key.data(), key.size());
  }
  for (std::uint8_t& b : pad) b ^= 0x36;
  h->StartDigest();
  h->AddData(pad, kBlock);
  h->AddData(message.data(), static_cast<int>(message.size()));
  h->FinishDigest();
  // The digest lies inside the hash object and the next StartDigest overwrites it, so the inner
  // digest needs its own copy.
  Secret inner(std::string_view(reinterpret_cast<const char*>(h->DigestBytes()),
                                static_cast<std::size_t>(h->DigestLength())));
  // One XOR swaps the pads without restoring the key: key byte 0x41 became 0x77, and 0x77 ^ 0x6a =
  // 0x1d, which is 0x41 ^ 0x5c.
  for (std::uint8_t& b : pad) b ^= 0x36 ^ 0x5c;
  h->StartDigest();
  h->AddData(pad, kBlock);
  h->AddData(inner.data(), static_cast<int>(inner.size()));
  h->FinishDigest();
  Scrub(pad, sizeof pad);
  return h->Digest();
}

}  // namespace ostrel
