#pragma once
// Wrapped packets: the payload is the hex text of the RSA encryption of the message under the
// recipient's public key. Session keys travel so.
//
// Each call makes its own RSA component and frees it before it returns.
//
// Threads: free functions; callable from any thread.
#include <string>

#include "transport/datagram_sender.h"

namespace ostrel {

std::string MakeWrappedPacket(const std::string& text, const std::string& public_key,
                              int message_id);
void SendWrappedPacket(const std::string& text, const std::string& public_key,
                       const std::string& host, int port, int message_id, DatagramSender& sender);
void SendWrappedPacket(const std::string& text, const std::string& public_key,
                       const std::string& host, int port, int message_id);

// Sets Text empty first; on an error it stays empty.
void OpenWrappedPacket(const std::string& packet, const std::string& public_key,
                       const std::string& private_key, std::string& text);
std::string OpenWrappedPacket(const std::string& packet, const std::string& public_key,
                              const std::string& private_key);

}  // namespace ostrel
