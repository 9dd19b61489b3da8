/*
 * Builds and parses the hex-framed text that travels in datagrams. On the way out, a payload gains
 * a four-digit length in AppendSection and a two-digit ID in MakePacket, and SendDatagram checks
 * the size before handing the text to the sender. On the way in, numbers are read through
 * ReadHexField and ParseHexField, which rejects bad digits, and ReadSection cuts out the content.
 * MakeSessionKey stands apart from the framing and draws random key characters.
 */
#include "transport/packet.h"

#include "platform/cp1250.h"

#include <cstring>

#include "core/random_bytes.h"
#include "core/secret.h"
#include "crypto/string_format.h"
#include "platform/udp_socket.h"

namespace ostrel {
namespace {

constexpr int kHexFormat = 16;
const char kHexDigits[] = "0123456789ABCDEF";

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Digits are filled from the right, four bits at a time: 26 in four digits gives 001A, while 300
// in two digits leaves a rest of 1 and throws.
std::string FormatHexField(int value, int digits) {
  if (value < 0) {
    throw ETransportError("The value " + std::to_string(value) + " does not fit a field of " +
                          std::to_string(digits) + " hex digits");
  }
  std::string text(static_cast<std::size_t>(digits), '0');
  int rest = value;
  for (int i = digits - 1; i >= 0 && rest > 0; --i) {
    text[static_cast<std::size_t>(i)] = kHexDigits[rest & 15];
    rest >>= 4;
  }
  // More digits would shift every field behind this one.
  if (rest != 0) {
    throw ETransportError("The value " + std::to_string(value) + " does not fit a field of " +
                          std::to_string(digits) + " hex digits");
  }
  return text;
}

// Seven digits give at most 0xFFFFFFF, so the sum cannot overflow a 32-bit int; longer text throws
// even when its digits are valid.
int ParseHexField(const std::string& text) {
  // Fields are at most four digits, so the value always fits.
  if (text.empty() || text.size() > 7) {
    throw EConvertError("'" + text + "' není platné šestnáctkové číslo"_cp);
  }
  int value = 0;
  for (char c : text) {
    int digit = HexDigitValue(c);
    if (digit < 0) throw EConvertError("'" + text + "' není platné šestnáctkové číslo"_cp);
    value = value * 16 + digit;
  }
  return value;
}

// A position of 0 or past the end gives an empty field, which ParseHexField rejects, so position -
// 1 never wraps here.
int ReadHexField(const std::string& text, std::size_t position, std::size_t width) {
  std::string field =
      position >= 1 && position <= text.size() ? text.substr(position - 1, width) : std::string();
  return ParseHexField(field);
}

int ReadLengthField(const std::string& text, std::size_t position) {
  return ReadHexField(text, position, 4);
}

int ReadMessageID(const std::string& packet) { return ReadHexField(packet, 1, 2); }

std::string MakeSection(const std::string& content) {
  std::string section;
  AppendSection(section, content);
  return section;
}

void AppendSection(std::string& out, const std::string& content) {
  // Checked before the cast to int and before out is touched, so a refused section leaves out as
  // it was.
  if (content.size() > 0xFFFF) {
    throw ETransportError("A section of " + std::to_string(content.size()) +
                          " characters does not fit its four-digit length field");
  }
  out.reserve(out.size() + 4 + content.size());
  out += FormatHexField(static_cast<int>(content.size()), 4);
  out += content;
}

std::string ReadSection(const std::string& text, std::size_t position) {
  auto length = static_cast<std::size_t>(ReadLengthField(text, position));
  // The length read has already thrown for position 0, so this cannot wrap. With 0003ABCDE and
  // position 1, length is 3, start is 4 and the result is ABC.
  std::size_t start = position - 1 + 4;
  if (start >= text.size()) return "";
  return text.substr(start, length);
}

// ID 5 with payload AB gives 050002AB.
std::string MakePacket(int message_id, const std::string& payload) {
  return FormatHexField(message_id, 2) + MakeSection(payload);
}

std::string ReadPacketPayload(const std::string& packet) { return ReadSection(packet, 3); }

std::string MakePlainPacket(const std::string& text, int message_id) {
  return MakePacket(message_id, BinaryToFormat(text, kHexFormat));
}

void SendDatagram(const std::string& host, int port, const std::string& text,
                  DatagramSender& sender) {
  if (text.size() > kMaxDatagramSize) {
    throw EDatagramTooLong("Packet of " + std::to_string(text.size()) +
                           " bytes exceeds the datagram limit of " +
                           std::to_string(kMaxDatagramSize) + " bytes; not sent");
  }
  sender.Send(host, port, text);
}

void SendPlainPacket(const std::string& host, int port, const std::string& text, int message_id,
                     DatagramSender& sender) {
  SendDatagram(host, port, MakePlainPacket(text, message_id), sender);
}

std::string OpenPlainPacket(const std::string& packet) {
  return FormatToBinary(ReadPacketPayload(packet), kHexFormat);
}

Secret MakeSessionKey(int length) {
  Secret key;
  if (length <= 0) return key;
  key.reserve(static_cast<std::size_t>(length));
  unsigned char pool[64];
  // A round draws 64 bytes and a dropped one is made up only by the next round, so a 64-character
  // key may take two or more.
  while (key.size() < static_cast<std::size_t>(length)) {
    RandomBytes(pool, sizeof pool);
    for (std::size_t i = 0; i < sizeof pool && key.size() < static_cast<std::size_t>(length); ++i) {
      // Dropping 255 keeps the other 255 codes equally likely.
      if (pool[i] != 255) key.push_back(static_cast<char>(pool[i]));
    }
  }
  // The pool still holds characters of the key.
  Scrub(pool, sizeof pool);
  return key;
}

}  // namespace ostrel
