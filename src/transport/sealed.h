#pragma once
// Sealed and two-part packets.
//
// Sealed: the body "text section, digest
// section" (the digest section holding the hex text of the MD5 digest wrapped for the
// recipient) encrypted with triple DES under the session key, as MIME Base 64, as hex text.
// Two-part: two sealed payloads under two session keys, of which the second is opened.
//
// Each thread keeps one hash manager and one cipher manager for the bodies it seals and
// opens, made at its first body, so that no body pays for making them. The cipher is keyed
// for each body and both are wiped when the body is done, so nothing of one body's key or
// digest outlives it. The RSA component is the one in a key's
// slot where the key comes with one (see transport/rsa_key.h), else one made for the call.
//
// Threads: free functions; callable from any thread.
#include <cstddef>
#include <string>
#include <string_view>

#include "transport/datagram_sender.h"
#include "transport/packet.h"
#include "transport/rsa_key.h"
#include "transport/wrapped.h"  // IWYU pragma: export

namespace ostrel {

// "*** Chyba: Message digest vypočtený a message digest ze zprávy není shodný !!!" in code
// page 1250: what opening gives in place of a text whose digest does not match.
const std::string& DigestMismatchText();

// The length of the sealed packet of a text of TextLength characters (6 + 8 * ceil((180 + t)
// / 3)); a text fits one datagram while this is at most kMaxDatagramSize (585 characters).
std::size_t SealedPacketLength(std::size_t text_length);

std::string MakeSealedPacket(std::string_view text, int message_id, const RsaKey& public_key,
                             std::string_view session_key);
void SendSealedPacket(const std::string& host, int port, std::string_view text, int message_id,
                      const RsaKey& public_key, std::string_view session_key,
                      DatagramSender& sender);

// The text of a sealed packet, or DigestMismatchText() when its digest does not match. Text
// is set empty first and receives nothing unchecked: on an error it stays empty.
void OpenSealedPacket(const std::string& packet, std::string_view session_key,
                      const RsaKey& public_key, const RsaKey& private_key,
                      std::string& text);
std::string OpenSealedPacket(const std::string& packet, std::string_view session_key,
                             const RsaKey& public_key, const RsaKey& private_key);

// As OpenSealedPacket and OpenSealedSection, but false (Text empty) where those throw, for a
// trial of one key after another; where the outcome was worked out ahead, no exception is
// raised at all.
bool TryOpenSealedPacket(const std::string& packet, std::string_view session_key,
                         const RsaKey& public_key, const RsaKey& private_key, std::string& text);
bool TryOpenSealedSection(std::string_view section, std::string_view session_key,
                          const RsaKey& public_key, const RsaKey& private_key, std::string& text);

// FirstSection receives the first section whole (length field included), unopened, before
// the second section is opened with SessionKey into Text; so it is set when that fails.
void OpenTwoPartPacket(const std::string& packet, const RsaKey& public_key,
                       const RsaKey& private_key, std::string_view session_key,
                       std::string& first_section, std::string& text);

// A sealed packet without its message ID, opened as OpenSealedPacket does.
void OpenSealedSection(std::string_view section, std::string_view session_key,
                       const RsaKey& public_key, const RsaKey& private_key,
                       std::string& text);
std::string OpenSealedSection(std::string_view section, std::string_view session_key,
                              const RsaKey& public_key, const RsaKey& private_key);

}  // namespace ostrel
