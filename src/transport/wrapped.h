#pragma once
// Wrapped packets: the payload is the hex text of the RSA encryption of the message under the
// recipient's public key. Session keys travel so.
//
// The RSA component is the one in a key's slot where the key comes with one (see
// transport/rsa_key.h), else one made for the call.
//
// Threads: free functions; callable from any thread.
#include <string>
#include <string_view>

#include "transport/datagram_sender.h"
#include "transport/rsa_key.h"

namespace ostrel {

std::string MakeWrappedPacket(std::string_view text, const RsaKey& public_key,
                              int message_id);
void SendWrappedPacket(std::string_view text, const RsaKey& public_key,
                       const std::string& host, int port, int message_id, DatagramSender& sender);

// Sets Text empty first; on an error it stays empty.
void OpenWrappedPacket(const std::string& packet, const RsaKey& public_key,
                       const RsaKey& private_key, std::string& text);
std::string OpenWrappedPacket(const std::string& packet, const RsaKey& public_key,
                              const RsaKey& private_key);

}  // namespace ostrel
