#pragma once
// A session key's proof of origin. UDP carries no proof of its sender and anyone can wrap a
// key with a bank's public key, so a bank of this system takes a session key (87) from a
// gateway in another process only with the gateway's signature on it: the own-roles message
// 86, sealed under that very key, whose text is
//
//   <recipient> <unix ms> <use> <signature>
//
// recipient "I" (Issuer) or "A" (Acquirer), the wall-clock milliseconds when it was made,
// use "C" (the key of the conversation under way) or "S" (a key of a purchase being
// settled, taken beside the conversation's), and the gateway's RSA signature (TRSA::SignDigest)
// of the SHA-1 digest of "ostrel session key|<recipient>|<unix ms>|<use>|" and the key. The
// bank checks the signature against the gateway's key from its settings and that the time is
// fresh and the proof new to it, so a recorded proof opens no new conversation.
//
// Threads: free functions; callable from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

enum class KeyUse : char { kConversation = 'C', kSettlement = 'S' };

struct KeyProof {
  char recipient = 0;
  std::int64_t unix_ms = 0;
  KeyUse use = KeyUse::kConversation;
};

// The text of 86 for SessionKey, signed with the gateway's key pair.
std::string MakeKeyProofText(std::string_view session_key, char recipient, std::int64_t unix_ms,
                             KeyUse use, std::string_view public_key,
                             std::string_view private_key);

// The proof Text gives for SessionKey when its signature is SignerPublicKey's; none for a text
// of another form or a signature that does not hold. Freshness is the caller's to judge.
[[nodiscard]] std::optional<KeyProof> CheckKeyProofText(const std::string& text, std::string_view session_key,
                                          const std::string& signer_public_key);

}  // namespace ostrel
