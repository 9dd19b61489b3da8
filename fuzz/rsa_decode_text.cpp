// DecodeRsaText of any bytes: only EConvertError may escape, and what decodes re-encodes to
// the same text up to its dropped last character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rsa/rsa.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string bytes;
  try {
    bytes = ostrel::TRSA::DecodeRsaText(text);
  } catch (const ostrel::EConvertError&) {
    return 0;
  }
  if (bytes.size() != text.size() * 3 / 4) std::abort();
  if (ostrel::TRSA::DecodeRsaText(ostrel::TRSA::EncodeRsaText(bytes)) != bytes) std::abort();
  return 0;
}
