/*
 * Converts between bytes and printable text through a table of format objects looked up by number.
 * BinaryToFormat and FormatToBinary share one path: Resolve settles the length and finds the
 * format, CanConvert accepts or refuses the input, then the format's own method converts it. The
 * hexadecimal, Base 64, UU and XX classes take their digits from a virtual Alphabet in which
 * position is digit value and tolerated separators follow the digits. The registry sits behind a
 * shared mutex, and lookups start the toolkit before they take the lock.
 */
#include "crypto/string_format.h"

#include <array>
#include <climits>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

#include "crypto/toolkit.h"

namespace ostrel {
namespace {

constexpr int kNotFound = -1;

// Position of each byte in an alphabet (kNotFound for bytes outside it). Alphabets are
// zero-terminated, so a zero byte is never in one.
struct AlphabetIndex {
  std::array<std::int16_t, 256> position;
  explicit AlphabetIndex(const char* alphabet, std::size_t first = 0,
                         std::size_t count = SIZE_MAX) {
    position.fill(kNotFound);
    std::size_t n = std::strlen(alphabet);
    // The SIZE_MAX test comes first so that first + count is not computed for an open end. With
    // (0, 65) on the Base 64 alphabet the table covers the 64 digits and "=", and the separators
    // behind them stay kNotFound.
    std::size_t end = count == SIZE_MAX || first + count > n ? n : first + count;
    for (std::size_t i = end; i-- > first;) {  // the first occurrence wins
      position[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int16_t>(i);
    }
  }
  int operator[](char c) const { return position[static_cast<unsigned char>(c)]; }
};

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

struct Registry {
  std::shared_mutex mutex;
  bool exists = false;
  std::vector<TStringFormatPtr> formats;
};

// Built on first use, so registration also works from a static initialiser of another file.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

int CheckedLength(std::size_t size) {
  // Cast to int, a longer size could turn negative, which Resolve takes as a request to measure
  // the text up to its first zero byte.
  if (size > static_cast<std::size_t>(INT_MAX)) throw std::length_error("text too long to convert");
  return static_cast<int>(size);
}

// Resolves what the entry points share: an empty result (nullptr), or the format to use.
TStringFormatPtr Resolve(const char* input, int& length, int number) {
  if (input == nullptr || number == 0) return nullptr;
  // length is a reference: the measured value goes back to the caller, whose CanConvert and
  // conversion calls use it.
  if (length < 0) length = static_cast<int>(std::strlen(input));
  // Empty input returns before the lookup, so an unknown number raises an error for non-empty
  // input alone.
  if (length <= 0) return nullptr;
  TStringFormatPtr format = FindStringFormat(number);
  if (!format) {
    throw EStringFormat("String Format \"" + std::to_string(number) + "\" not exists.");
  }
  return format;
}

}  // namespace

// ---- identity ------------------------------------------------------------------------------

std::string TStringFormat::TextToBinary(const char* text, int length) const {
  return std::string(text, static_cast<std::size_t>(length));
}

std::string TStringFormat::BinaryToText(const char* data, int length) const {
  return std::string(data, static_cast<std::size_t>(length));
}

std::string TStringFormat::DisplayName() const {
  if (std::strcmp(ClassName(), "TStringFormat") == 0) return "copy Input to Output";
  return ClassDisplayName(ClassName());
}

bool TStringFormat::CanConvert(const char*, int, bool) const { return true; }

// ---- hexadecimal ---------------------------------------------------------------------------

const char* TStringFormat_HEX::Alphabet() const {
  // Positions 0 to 15 are the digit values, 16 and 17 the prefix markers. What follows passes
  // CanConvert; in decoding, a to f and x fold onto their capitals and the rest is skipped.
  return "0123456789ABCDEFX$ abcdefhHx()[]{},;:-_/\\*+\"'\t\n\r";
}

const char* TStringFormat_HEXL::Alphabet() const {
  return "0123456789abcdefX$ ABCDEFhHx()[]{},;:-_/\\*+\"'\t\n\r";
}

std::string TStringFormat_HEX::BinaryToText(const char* data, int length) const {
  // The digits in a local copy and the output through a plain pointer, so the compiler need
  // not reload the alphabet after every store.
  char digits[16];
  // An overriding alphabet must have at least 16 characters, since the copy takes that many
  // unchecked.
  std::memcpy(digits, Alphabet(), sizeof digits);
  const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
  // Positions counted in size_t: twice a length of 2^30 or more does not fit an int.
  std::string out(n * 2, '\0');
  char* w = out.data();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i, w += 2) {
    w[0] = digits[p[i] >> 4];
    w[1] = digits[p[i] & 15];
  }
  return out;
}

// Base 64 inherits this check with its own alphabet. The table is filled up to the alphabet's
// terminator, so a zero byte in the text is refused.
bool TStringFormat_HEX::CanConvert(const char* input, int length, bool from_text) const {
  if (!from_text) return true;
  std::array<bool, 256> known{};
  for (const char* a = Alphabet(); *a != '\0'; ++a) known[static_cast<unsigned char>(*a)] = true;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(input);
  for (int i = 0; i < length; ++i) {
    if (!known[p[i]]) return false;
  }
  return true;
}

std::string TStringFormat_HEX::TextToBinary(const char* text, int length) const {
  // The 16 digits and the two prefix markers, compared after upper-casing both sides, so
  // the upper- and lower-case alphabets decode alike.
  const char* alphabet = Alphabet();
  std::array<std::int8_t, 256> value;
  value.fill(kNotFound);
  std::size_t n = std::strlen(alphabet) < 18 ? std::strlen(alphabet) : 18;
  for (std::size_t i = n; i-- > 0;) {
    value[static_cast<unsigned char>(UpperAscii(alphabet[i]))] = static_cast<std::int8_t>(i);
  }
  // A lower-case letter reads as its capital: folded into the table once, not per character.
  for (int c = 'a'; c <= 'z'; ++c) value[static_cast<std::size_t>(c)] = value[static_cast<std::size_t>(c - 'a' + 'A')];

  const std::size_t count = length > 0 ? static_cast<std::size_t>(length) : 0;
  // The extra byte takes a first digit that has no partner: "ABC" writes AB, puts C0 in the second
  // byte without advancing w, and the final resize drops it.
  std::string out(count / 2 + 1, '\0');
  unsigned char* const begin = reinterpret_cast<unsigned char*>(out.data());
  unsigned char* w = begin;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  bool high = true;  // the next digit is a byte's first
  bool restarted = false;
  for (std::size_t i = 0; i < count; ++i) {
    const int v = value[p[i]];
    if (v < 16) {
      if (v < 0) continue;
      if (high) {
        *w = static_cast<unsigned char>(v << 4);
      } else {
        *w++ |= static_cast<unsigned char>(v);
      }
      high = !high;
    } else if (!restarted) {  // "X" or "$": drops what came before it, once
      // In "0x1F" the leading 0 has already been stored as a high half; restarting discards it and
      // leaves the single byte 1F. In "$41$42" the second "$" is ignored, giving 41 42.
      restarted = true;
      w = begin;
      high = true;
    }
  }
  out.resize(static_cast<std::size_t>(w - begin));
  return out;
}

// ---- MIME Base 64 --------------------------------------------------------------------------

const char* TStringFormat_MIME64::Alphabet() const {
  return "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= $()[]{},;:-_\\*\"'\t\n\r";
}

std::string TStringFormat_MIME64::BinaryToText(const char* data, int length) const {
  const char* digits = Alphabet();
  const char pad = digits[64];
  std::string out((static_cast<std::size_t>(length) + 2) / 3 * 4, '\0');
  char* w = out.data();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  int i = 0;
  for (; i + 3 <= length; i += 3, w += 4) {
    std::uint32_t v = (std::uint32_t(p[i]) << 16) | (std::uint32_t(p[i + 1]) << 8) | p[i + 2];
    w[0] = digits[v >> 18];
    w[1] = digits[(v >> 12) & 63];
    w[2] = digits[(v >> 6) & 63];
    w[3] = digits[v & 63];
  }
  // One or two bytes can be left over. A single byte 41 makes v = 0x410000, whose first two digits
  // are both 16, so the text is "QQ==".
  int rest = length - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t(p[i]) << 16;
    if (rest == 2) v |= std::uint32_t(p[i + 1]) << 8;
    w[0] = digits[v >> 18];
    w[1] = digits[(v >> 12) & 63];
    w[2] = rest == 2 ? digits[(v >> 6) & 63] : pad;
    w[3] = pad;
  }
  return out;
}

std::string TStringFormat_MIME64::TextToBinary(const char* text, int length) const {
  AlphabetIndex index(Alphabet(), 0, 65);
  // The 6-bit values of the characters that count, "=" as 64, filled up to whole groups.
  std::string kept(static_cast<std::size_t>(length) + 3, '\0');
  std::uint8_t* values = reinterpret_cast<std::uint8_t*>(kept.data());
  std::size_t m = 0;
  for (int i = 0; i < length; ++i) {
    int v = index[text[i]];
    if (v != kNotFound) values[m++] = static_cast<std::uint8_t>(v);
  }
  while (m % 4 != 0) values[m++] = 64;
  // The expected byte count shrinks by one for every "=", wherever it stands.
  long long expected = static_cast<long long>(m) * 3 / 4;
  std::string out(static_cast<std::size_t>(expected), '\0');
  char* w = out.data();
  // For "QQ==" expected starts at 3 and the two pads bring it to 1, so one byte, 41, is written;
  // "QQ" is filled up to the same group.
  for (std::size_t g = 0; g < m && expected > 0; g += 4) {
    std::uint32_t v = 0;
    for (std::size_t k = g; k < g + 4; ++k) {
      std::uint32_t d = values[k];
      if (d == 64) {
        d = 0;
        --expected;
      }
      v = (v << 6) | d;
    }
    // keep can be negative: "====" takes expected from 3 to -1 and nothing is written. Since keep
    // does not exceed expected, w stays inside out.
    const long long keep = expected > 3 ? 3 : expected;
    if (keep > 0) w[0] = static_cast<char>(v >> 16);
    if (keep > 1) w[1] = static_cast<char>(v >> 8);
    if (keep > 2) w[2] = static_cast<char>(v);
    if (keep > 0) w += keep;
    expected -= 3;
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
  return out;
}

// ---- UU and XX -----------------------------------------------------------------------------

const char* TStringFormat_UU::Alphabet() const {
  // "`" stands for zero, so a space is no digit: it comes after position 63 and counts as a
  // separator.
  return "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_ \t\n\r";
}

const char* TStringFormat_XX::Alphabet() const {
  return "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz \"()[]'\t\n\r";
}

std::string TStringFormat_UU::BinaryToText(const char* data, int length) const {
  const char* digits = Alphabet();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(static_cast<std::size_t>(length) / 45 * 61 + 62);
  for (int line = 0; line < length; line += 45) {
    int n = length - line < 45 ? length - line : 45;
    // The byte count of the line is written as a digit too. "Cat" gives 3, then 16, 54, 5 and 52:
    // "#0V%T".
    out += digits[n];
    for (int g = 0; g < n; g += 3) {
      std::uint32_t v = 0;
      for (int k = 0; k < 3; ++k) {
        v = (v << 8) | (g + k < n ? p[line + g + k] : 0u);
      }
      out += digits[v >> 18];
      out += digits[(v >> 12) & 63];
      out += digits[(v >> 6) & 63];
      out += digits[v & 63];
    }
  }
  return out;
}

bool TStringFormat_UU::CanConvert(const char* input, int length, bool from_text) const {
  if (!from_text) return true;
  AlphabetIndex index(Alphabet());
  int remaining = 0;
  for (int i = 0; i < length; ++i) {
    int v = index[input[i]];
    if (v == kNotFound) return false;
    if (remaining == 0) {
      if (v > 45) return false;
      // 4 * v / 3 rounded up: 1 byte needs 2 digits, 2 need 3 and 3 need 4. BinaryToText still
      // writes four; the extra ones are zero digits, which the next turns read as lines of length
      // 0.
      remaining = (4 * v + 2) / 3;
    } else if (v < 64) {
      --remaining;
    }
  }
  return remaining == 0;
}

std::string TStringFormat_UU::TextToBinary(const char* text, int length) const {
  AlphabetIndex index(Alphabet(), 0, 64);
  std::string out;
  out.reserve(static_cast<std::size_t>(length) / 4 * 3 + 3);
  int i = 0;
  while (i < length) {
    int n = index[text[i++]];
    // A separator is refused where a line count is due, as in CanConvert.
    if (n == kNotFound || n > 45) {
      throw EStringFormat("Input is not an valid " + DisplayName() + " Format.");
    }
    while (n > 0) {
      std::uint32_t v = 0;
      for (int taken = 0; taken < 4 && i < length; ++i) {
        int d = index[text[i]];
        if (d == kNotFound) continue;
        v = (v << 6) | static_cast<std::uint32_t>(d);
        ++taken;
      }
      const char bytes[3] = {static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                             static_cast<char>(v)};
      // The last group of a line yields what n has left: a line of 4 bytes appends 3, then 1, and
      // drops the two filler bytes.
      out.append(bytes, static_cast<std::size_t>(n < 3 ? n : 3));
      n -= 3;
    }
  }
  return out;
}

// ---- entry points and registry -------------------------------------------------------------

std::string BinaryToFormat(const char* data, int length, int format) {
  TStringFormatPtr f = Resolve(data, length, format);
  if (!f) return {};
  if (!f->CanConvert(data, length, false)) {
    throw EStringFormat("Input can not be convert to " + f->DisplayName() + " Format.");
  }
  return f->BinaryToText(data, length);
}

std::string FormatToBinary(const char* text, int length, int format) {
  TStringFormatPtr f = Resolve(text, length, format);
  if (!f) return {};
  // Checked first because the hexadecimal and Base 64 conversions skip characters they do not know
  // instead of reporting them.
  if (!f->CanConvert(text, length, true)) {
    throw EStringFormat("Input is not an valid " + f->DisplayName() + " Format.");
  }
  return f->TextToBinary(text, length);
}

std::string BinaryToFormat(const std::string& data, int format) {
  return BinaryToFormat(data.data(), CheckedLength(data.size()), format);
}

std::string FormatToBinary(const std::string& text, int format) {
  return FormatToBinary(text.data(), CheckedLength(text.size()), format);
}

TStringFormatPtr FindStringFormat(int format) {
  // Has to come before the lock: startup registers formats, which takes the same mutex
  // exclusively.
  StartCryptoToolkit();
  if (format == -1) format = kDefaultStringFormat;
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mutex);
  for (const TStringFormatPtr& f : r.formats) {
    // The returned pointer shares ownership, so a format replaced after the lock is released stays
    // alive for its user.
    if (f->FormatNumber() == format) return f;
  }
  return nullptr;
}

void RegisterStringFormats(const std::vector<TStringFormatPtr>& formats) {
  StartCryptoToolkit();  // the built-in formats come first
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mutex);
  r.exists = true;
  for (const TStringFormatPtr& f : formats) {
    // A format numbered -1 could not be looked up, because FindStringFormat turns that number into
    // the default.
    if (!f || f->FormatNumber() == -1) continue;
    bool replaced = false;
    for (TStringFormatPtr& old : r.formats) {
      if (old->FormatNumber() == f->FormatNumber()) {
        old = f;
        replaced = true;
        break;
      }
    }
    if (!replaced) r.formats.push_back(f);
  }
}

void GetStringFormats(TStringFormatList* list) {
  StartCryptoToolkit();
  if (list == nullptr) return;
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mutex);
  if (!r.exists) return;
  // DisplayName runs under the shared lock, so an override must not register formats, which would
  // wait for this same lock.
  for (const TStringFormatPtr& f : r.formats) list->push_back({f->DisplayName(), f});
}

std::string ClassDisplayName(const char* class_name) {
  if (class_name == nullptr) return {};
  return ClassDisplayName(std::string(class_name));
}

std::string ClassDisplayName(const std::string& class_name) {
  std::size_t underscore = class_name.find('_');
  // Cuts at the first underscore: "A_B_C" becomes "B_C".
  return underscore == std::string::npos ? class_name : class_name.substr(underscore + 1);
}

}  // namespace ostrel
