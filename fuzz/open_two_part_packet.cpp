// OpenTwoPartPacket of any datagram (first byte even), or of a packet whose
// first section is arbitrary and whose second section's decrypted body is the
// input (first byte odd); then OpenSealedSection of the first section, as the
// gateway does.
#include <algorithm>

#include "open_keys.h"
#include "transport/sealed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel;
  if (size < 2) return 0;
  std::string rest = fuzz::Text(data + 2, size - 2);
  fuzz::ExpectOnlyNamedErrors([&] {
    std::string packet = rest;
    if (data[0] & 1) {
      // The second byte splits the input into the first section's payload and
      // the body.
      std::size_t split = std::min<std::size_t>(data[1], rest.size());
      packet = "4F" + MakeSection(rest.substr(0, split)) +
               fuzz::SealedSectionOfBody(rest.substr(split), fuzz::kOtherSessionKey);
    }
    std::string first, text;
    OpenTwoPartPacket(packet, fuzz::kPublicKey, fuzz::kPrivateKey, fuzz::kOtherSessionKey, first,
                      text);
    OpenSealedSection(first, fuzz::kSessionKey, fuzz::kPublicKey, fuzz::kPrivateKey);
  });
  return 0;
}
