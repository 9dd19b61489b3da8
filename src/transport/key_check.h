#pragma once
// Checks of key texts: one a peer sends in a plain key packet (95 to 99) before any role keeps
// it, and a role's own pair at start.
//
// Threads: free functions; callable from any thread.
#include <string>
#include <string_view>

namespace ostrel {

// Whether Key is a public key text that loads as a 512-bit key: exponent and modulus parts in
// the RSA text encoding, a modulus of the full 64 bytes whose top byte is not zero (every block
// must be smaller than it) and an exponent that is not zero.
bool IsUsablePublicKey(std::string_view key);

// Empty when the pair loads and matches (a block wrapped with the public key unwraps with the
// private one); otherwise why not, in the RSA component's words.
std::string KeyPairProblem(std::string_view public_key, std::string_view private_key);

}  // namespace ostrel
