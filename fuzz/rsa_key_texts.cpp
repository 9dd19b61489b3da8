// Any text as public key, private key and signature, under every key size: only the
// component's own exceptions may escape, and an accepted pair must still run both operations.
#include <cstddef>
#include <cstdint>
#include <string>

#include "rsa/rsa.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  ostrel::TRSA rsa;
  // Bits 0-1: key size (3 leaves KeyBits unassigned), bit 2: the text as the private key.
  if ((data[0] & 3) != 3) rsa.SetKeyBits(static_cast<ostrel::TKeyBits>(data[0] & 3));
  try {
    if (data[0] & 4) {
      rsa.SetPrivateKey(text);
    } else {
      rsa.SetPublicKey(text);
    }
  } catch (const ostrel::ENoKeyLoaded&) {
  } catch (const ostrel::EInvalidKey&) {
  } catch (const ostrel::EConvertError&) {
  }
  try {
    rsa.SetSignature(text);
  } catch (const ostrel::EConvertError&) {
  }
  try {
    std::string wrapped = rsa.PublicEncrypt("probe");
    (void)rsa.PrivateDecrypt(wrapped);
  } catch (const ostrel::ENoKeyLoaded&) {
  } catch (const ostrel::EConvertError&) {
  }
  return 0;
}
