// OpenWrappedPacket of any datagram (first byte even), or of a well-framed
// packet whose wrapped text is the input (first byte odd), with a fixed key
// pair.
#include "open_keys.h"
#include "transport/sealed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel;
  if (size == 0) return 0;
  std::string rest = fuzz::Text(data + 1, size - 1);
  fuzz::ExpectOnlyNamedErrors([&] {
    std::string packet = (data[0] & 1) ? MakePacket(87, BinaryToFormat(rest, 16)) : rest;
    std::string text = "stale";
    try {
      OpenWrappedPacket(packet, fuzz::kPublicKey, fuzz::kPrivateKey, text);
    } catch (...) {
      if (!text.empty()) __builtin_trap();  // a failure leaves no text
      throw;
    }
  });
  return 0;
}
