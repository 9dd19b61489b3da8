#pragma once
// Packets and sections, the framing of every message.
//
// A section is a length field of four hex digits followed by that many characters; a packet
// is a message ID of two hex digits followed by one section. Numbers are written in upper-case
// hex with leading zeros and read in either case. Positions count from 1, as in the framing
// tables. A plain packet carries its message as hex text.
//
// Threads: free functions on their arguments only; callable from any thread.
#include <cstddef>
#include <string>

#include "core/errors.h"
#include "core/secret.h"
#include "transport/datagram_sender.h"

namespace ostrel {

// A value that does not fit its field (an ID above 255, a length above 65535) or a packet
// over the datagram limit: the framing would break, so nothing is built or sent.
class ETransportError : public Exception {
 public:
  using Exception::Exception;
};

// A packet longer than the datagram limit (kMaxDatagramSize): it is never sent cut or split.
class EDatagramTooLong : public ETransportError {
 public:
  using ETransportError::ETransportError;
};

// Value in upper-case hex, with leading zeros to Digits; throws ETransportError when the value
// is negative or needs more digits.
std::string FormatHexField(int value, int digits);

// Text read as a hex number of either case. Throws EConvertError quoting Text when it is
// empty or holds anything but hex digits.
int ParseHexField(const std::string& text);

// The Width characters of Text from Position on (fewer when Text ends sooner), read as hex.
int ReadHexField(const std::string& text, std::size_t position, std::size_t width);

// The length field at Position (four characters).
int ReadLengthField(const std::string& text, std::size_t position);

// The message ID at positions 1 and 2 of Packet.
int ReadMessageID(const std::string& packet);

// Content's length as four hex digits, then Content.
std::string MakeSection(const std::string& content);
// The same, appended to Out (which callers size beforehand when it holds secrets, so that no
// copy is left behind by a reallocation).
void AppendSection(std::string& out, const std::string& content);

// The content of the section whose length field is at Position: the characters the field
// names, fewer when Text ends sooner. Throws EConvertError on a bad length field.
std::string ReadSection(const std::string& text, std::size_t position);

// MessageID as two hex digits, then the section of Payload.
std::string MakePacket(int message_id, const std::string& payload);

// The payload of Packet: the section from position 3 on.
std::string ReadPacketPayload(const std::string& packet);

// The plain packet of Text: its payload is Text as hex text.
std::string MakePlainPacket(const std::string& text, int message_id);

// Sends Text as one datagram to Host:Port through Sender. Throws EDatagramTooLong naming the
// length and the limit when Text is longer than the 2048-byte datagram limit; nothing is sent.
void SendDatagram(const std::string& host, int port, const std::string& text,
                  DatagramSender& sender);

void SendPlainPacket(const std::string& host, int port, const std::string& text, int message_id,
                     DatagramSender& sender);

// The message of a plain packet; the ID is not looked at, characters after the payload are
// ignored. Throws EConvertError (length field) or EStringFormat (payload).
std::string OpenPlainPacket(const std::string& packet);

// A new random key text of Length characters, each of the codes 0 to 254 drawn uniformly from
// the system's strong random source. Length 0 or less gives an empty text.
Secret MakeSessionKey(int length);

}  // namespace ostrel
