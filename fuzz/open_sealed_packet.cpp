// OpenSealedPacket of any datagram (first byte even), or of a packet whose
// decrypted body is the input (first byte odd), with fixed keys.
#include "open_keys.h"
#include "transport/sealed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel;
  if (size == 0) return 0;
  std::string rest = fuzz::Text(data + 1, size - 1);
  fuzz::ExpectOnlyNamedErrors([&] {
    std::string packet =
        (data[0] & 1) ? "01" + fuzz::SealedSectionOfBody(rest, fuzz::kSessionKey) : rest;
    std::string text = "stale";
    try {
      OpenSealedPacket(packet, fuzz::kSessionKey, fuzz::kPublicKey, fuzz::kPrivateKey, text);
    } catch (...) {
      if (!text.empty()) __builtin_trap();  // nothing unchecked is handed out
      throw;
    }
  });
  return 0;
}
