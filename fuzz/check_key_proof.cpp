// CheckKeyProofText of arbitrary text, as a bank does with the opened text of every 86 it
// receives: it never raises, never crashes, and a text it takes holds the parts it names.
#include <cstddef>
#include <cstdint>
#include <string>

#include "open_keys.h"
#include "transport/key_proof.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<KeyProof> proof = CheckKeyProofText(text, fuzz::kSessionKey, fuzz::kPublicKey);
  // Nothing but a proof the key pair signed can hold; the fuzzer cannot sign.
  if (proof) __builtin_trap();
  return 0;
}
