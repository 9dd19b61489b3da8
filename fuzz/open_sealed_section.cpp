// OpenSealedSection of any text (first byte even), or of a section whose
// decrypted body is the input (first byte odd), with fixed keys.
#include "open_keys.h"
#include "transport/sealed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel;
  if (size == 0) return 0;
  std::string rest = fuzz::Text(data + 1, size - 1);
  fuzz::ExpectOnlyNamedErrors([&] {
    std::string section = (data[0] & 1) ? fuzz::SealedSectionOfBody(rest, fuzz::kSessionKey) : rest;
    OpenSealedSection(section, fuzz::kSessionKey, fuzz::kPublicKey, fuzz::kPrivateKey);
  });
  return 0;
}
