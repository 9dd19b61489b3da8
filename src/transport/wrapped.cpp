/*
 * Encrypts a message under the recipient's RSA public key, turns the result into hex text and
 * frames it as a packet. Opening undoes these steps in reverse order with the private key. Framing
 * and sending are left to the packet functions.
 */
#include "transport/wrapped.h"

#include "crypto/string_format.h"
#include "rsa/rsa.h"
#include "transport/openings_ahead.h"
#include "transport/packet.h"
#include "transport/transport_detail.h"

namespace ostrel {

using transport_detail::kHexFormat;
using transport_detail::OpeningRsa;
using transport_detail::SealingRsa;

std::string MakeWrappedPacket(std::string_view text, const RsaKey& public_key,
                              int message_id) {
  // Owns the component when the key comes without a slot, so it must outlive the reference that
  // SealingRsa returns.
  std::unique_ptr<TRSA> fresh;
  std::string wrapped = SealingRsa(public_key, fresh).PublicEncrypt(text);
  return MakePacket(message_id, BinaryToFormat(wrapped, kHexFormat));
}

void SendWrappedPacket(std::string_view text, const RsaKey& public_key,
                       const std::string& host, int port, int message_id, DatagramSender& sender) {
  SendDatagram(host, port, MakeWrappedPacket(text, public_key, message_id), sender);
}

void OpenWrappedPacket(const std::string& packet, const RsaKey& public_key,
                       const RsaKey& private_key, std::string& text) {
  // It may hold the previous session key, which the result would otherwise carry off unscrubbed.
  Scrub(text);
  // Unpacked before either key is loaded, so a packet with a bad length field fails without any
  // RSA work.
  std::string wrapped = FormatToBinary(ReadPacketPayload(packet), kHexFormat);
  std::unique_ptr<TRSA> fresh;
  text = transport_detail::PrivateDecrypt(OpeningRsa(public_key, private_key, fresh), private_key.text, wrapped);
}

std::string OpenWrappedPacket(const std::string& packet, const RsaKey& public_key,
                              const RsaKey& private_key) {
  std::string text;
  OpenWrappedPacket(packet, public_key, private_key, text);
  return text;
}

}  // namespace ostrel
