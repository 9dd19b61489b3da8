#pragma once
// What the peer takes from the layers beneath: fresh key pairs and HASH codes.
#include <string>

#include "peer_options.h"

namespace ostrel::peer {

// A fresh 512-bit key pair in the key-text form (93 and 173 characters).
void MakePeerKeyPair(std::string& public_key, std::string& private_key);

// The HASH codes the bank knows the parties by: given outright, or made from the fields
// (UTF-8 on the command line, code page 1250 in the digest). Throws EUsage when a field
// holds a character the code page cannot hold.
std::string CustomerHashOf(const CustomerFields& fields);
std::string MerchantHashOf(const MerchantFields& fields);

}  // namespace ostrel::peer
