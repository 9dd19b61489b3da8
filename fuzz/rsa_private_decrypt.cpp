// PrivateDecrypt of any text with a loaded 512-bit key: only EConvertError may escape.
#include <cstddef>
#include <cstdint>
#include <string>

#include "rsa/rsa.h"

namespace {

// A fixed test pair (made for this target, protects nothing).
const char kPublic[] =
    "++2++E:vXCOXugUChL9A0XN-vaATdGMDPIm7On74Sd+r92vB-r6CFWiXBeBYXTC9Egu-oKgAd3i6JkctYrSya4vpjQ0KU";
const char kPrivate[] =
    "vXCOXugUChL9A0XN-vaATdGMDPIm7On74Sd+r92vB-r6CFWiXBeBYXTC9Egu-oKgAd3i6JkctYrSya4vpjQ0KU:"
    "hXSOUE0DGxepa5AWgDZlMen4phB0Y38zdb0lSSaLhW+tGGqsob4J0IcdDf3fwz5YW2u7Dc4JZiFAAejnJh+ge+";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ostrel::TRSA rsa;
  rsa.SetKeyBits(ostrel::kb0512);
  rsa.SetPublicKey(kPublic);
  rsa.SetPrivateKey(kPrivate);
  try {
    std::string plain = rsa.PrivateDecrypt(text);
    if (plain.size() > 63 * (size * 3 / 4 / 64)) __builtin_trap();
  } catch (const ostrel::EConvertError&) {
  }
  return 0;
}
