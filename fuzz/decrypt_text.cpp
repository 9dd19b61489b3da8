// DecryptText of arbitrary text under a fixed key, as a role does with every sealed packet it
// receives: only the text-format error may come out, and nothing may crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/cipher_manager.h"
#include "crypto/string_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel;
  static THashManager hashes;
  static TCipherManager ciphers;
  static bool ready = [] {
    hashes.SetAlgorithm("Message Digest 5");
    ciphers.SetHashManager(&hashes);
    ciphers.SetAlgorithm("DES Triple 24byte");
    ciphers.InitKey("fuzz session key");
    return true;
  }();
  (void)ready;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const std::string plain = ciphers.DecryptText(text);
    // What decrypts must encrypt back to the same bytes.
    if (!plain.empty() && ciphers.DecryptText(ciphers.EncryptText(plain)) != plain)
      __builtin_trap();
  } catch (const EStringFormat&) {
  }
  return 0;
}
