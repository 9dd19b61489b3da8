/*
 * Builds and checks the signed text that ties a session key to a recipient, a time and a use. Both
 * directions go through ProofDigest: the maker signs its result with the private key, and the
 * checker parses the fields, computes the digest again from them and verifies it with the public
 * key. The session key itself never appears in the text, so the checker must already hold it.
 */
#include "transport/key_proof.h"

#include <charconv>
#include <exception>

#include "crypto/hash_md4.h"
#include "transport/transport_detail.h"

namespace ostrel {
namespace {

constexpr int kCopyFormat = 1;

std::string ProofDigest(std::string_view session_key, char recipient, std::int64_t unix_ms,
                        KeyUse use) {
  // The session key goes last, after fields of known shape, so a '|' inside it cannot be taken for
  // a separator. Changing the order or a separator invalidates proofs made by peers that still use
  // the old layout.
  Secret material("ostrel session key|");
  material += recipient;
  material += '|' + std::to_string(unix_ms) + '|';
  material += static_cast<char>(use);
  material += '|';
  material += session_key;
  return THash_SHA1::Class()->DigestOfText(material.view(), nullptr, kCopyFormat);
}

bool KnownUse(char use) {
  return use == static_cast<char>(KeyUse::kConversation) ||
         use == static_cast<char>(KeyUse::kSettlement);
}

}  // namespace

std::string MakeKeyProofText(std::string_view session_key, char recipient, std::int64_t unix_ms,
                             KeyUse use, std::string_view public_key,
                             std::string_view private_key) {
  const Secret digest(ProofDigest(session_key, recipient, unix_ms, use));
  auto rsa = transport_detail::MakeRsa(public_key, &private_key);
  std::string text;
  text += recipient;
  text += ' ' + std::to_string(unix_ms) + ' ';
  text += static_cast<char>(use);
  text += ' ' + rsa->SignDigest(digest.view());
  return text;
}

std::optional<KeyProof> CheckKeyProofText(const std::string& text, std::string_view session_key,
                                          const std::string& signer_public_key) {
  // "R <ms> U <signature>": every piece present, one blank between them.
  if (text.size() < 8 || text[1] != ' ') return std::nullopt;
  KeyProof proof;
  proof.recipient = text[0];
  const std::size_t ms_end = text.find(' ', 2);
  // Guarantees that the use, its blank and at least one signature character exist before they are
  // indexed. In "I 1700 C x" ms_end is 6, so the use is at 7 and the signature starts at 9.
  if (ms_end == std::string::npos || ms_end == 2 || ms_end + 3 >= text.size()) return std::nullopt;
  const char* begin = text.data() + 2;
  const char* end = text.data() + ms_end;
  auto [p, ec] = std::from_chars(begin, end, proof.unix_ms);
  // Overflow sets ec, and trailing characters as in "17x" leave p short of end.
  if (ec != std::errc() || p != end || proof.unix_ms <= 0) return std::nullopt;
  const char use = text[ms_end + 1];
  if (!KnownUse(use) || text[ms_end + 2] != ' ') return std::nullopt;
  proof.use = static_cast<KeyUse>(use);
  const std::string signature = text.substr(ms_end + 3);
  try {
    const Secret digest(ProofDigest(session_key, proof.recipient, proof.unix_ms, proof.use));
    auto rsa = transport_detail::MakeRsa(signer_public_key, nullptr);
    if (!rsa->VerifyDigest(digest.view(), signature)) return std::nullopt;
  } catch (const std::exception&) {
    // A signer key that does not load gives the same result as a bad signature.
    return std::nullopt;
  }
  return proof;
}

}  // namespace ostrel
