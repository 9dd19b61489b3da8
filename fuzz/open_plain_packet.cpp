// OpenPlainPacket of any datagram.
#include "open_keys.h"
#include "transport/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel;
  // Empty input is not skipped here: it reaches OpenPlainPacket as an empty packet.
  std::string packet = fuzz::Text(data, size);
  fuzz::ExpectOnlyNamedErrors([&] { OpenPlainPacket(packet); });
  return 0;
}
