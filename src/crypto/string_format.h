#pragma once
// String formats: conversions between binary data (bytes of any value, zero included) and
// printable text, each format a class with a registry number. Everything else converts
// through BinaryToFormat and FormatToBinary by number (1 copy, 16 upper-case hexadecimal,
// 4196 MIME Base 64, the default, which -1 stands for).
//
// Classes are named by their class name text ("TStringFormat_HEX"), which ClassName()
// returns; ClassDisplayName turns such a text into the part people see ("HEX").
//
// Threads: the registry is filled once at start (StartCryptoToolkit) and only read afterwards;
// the lookups and conversions may then be called from any thread. Formats are stateless.
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"

namespace ostrel {

class EStringFormat : public Exception {
 public:
  using Exception::Exception;
};

// The base format, number 1: the identity.
class TStringFormat {
 public:
  virtual ~TStringFormat() = default;
  virtual std::string TextToBinary(const char* text, int length) const;
  virtual std::string BinaryToText(const char* data, int length) const;
  // "copy Input to Output" for the base; a derived class that does not name itself shows
  // the ClassDisplayName of its class.
  virtual std::string DisplayName() const;
  virtual int FormatNumber() const { return 1; }
  virtual bool CanConvert(const char* input, int length, bool from_text) const;
  virtual const char* ClassName() const { return "TStringFormat"; }
};

// Hexadecimal, 16. Its conversions read every character from Alphabet(), so a subclass that
// overrides only Alphabet, DisplayName and FormatNumber is a new format with the same rules.
class TStringFormat_HEX : public TStringFormat {
 public:
  std::string TextToBinary(const char* text, int length) const override;
  std::string BinaryToText(const char* data, int length) const override;
  std::string DisplayName() const override { return "Hexadecimal"; }
  int FormatNumber() const override { return 16; }
  // From text: every character must be in the whole alphabet.
  bool CanConvert(const char* input, int length, bool from_text) const override;
  const char* ClassName() const override { return "TStringFormat_HEX"; }
  virtual const char* Alphabet() const;
};

// Hexadecimal lowercase, 1016.
class TStringFormat_HEXL : public TStringFormat_HEX {
 public:
  std::string DisplayName() const override { return "Hexadecimal lowercase"; }
  int FormatNumber() const override { return 1016; }
  const char* ClassName() const override { return "TStringFormat_HEXL"; }
  const char* Alphabet() const override;
};

// MIME Base 64, 4196: the default string format.
class TStringFormat_MIME64 : public TStringFormat_HEX {
 public:
  std::string TextToBinary(const char* text, int length) const override;
  std::string BinaryToText(const char* data, int length) const override;
  std::string DisplayName() const override { return "MIME Base 64"; }
  int FormatNumber() const override { return 4196; }
  const char* ClassName() const override { return "TStringFormat_MIME64"; }
  const char* Alphabet() const override;
};

// UU coding, 21845. Lines of up to 45 bytes, written one after another without line breaks.
class TStringFormat_UU : public TStringFormat {
 public:
  std::string TextToBinary(const char* text, int length) const override;
  std::string BinaryToText(const char* data, int length) const override;
  std::string DisplayName() const override { return "UU Coding"; }
  int FormatNumber() const override { return 21845; }
  // From text: the line structure must be whole.
  bool CanConvert(const char* input, int length, bool from_text) const override;
  const char* ClassName() const override { return "TStringFormat_UU"; }
  virtual const char* Alphabet() const;
};

// XX coding, 22616.
class TStringFormat_XX : public TStringFormat_UU {
 public:
  std::string DisplayName() const override { return "XX Coding"; }
  int FormatNumber() const override { return 22616; }
  const char* ClassName() const override { return "TStringFormat_XX"; }
  const char* Alphabet() const override;
};

using TStringFormatPtr = std::shared_ptr<const TStringFormat>;

// A line of a string list with the object attached to it.
struct TStringFormatLine {
  std::string text;
  TStringFormatPtr object;
};
using TStringFormatList = std::vector<TStringFormatLine>;

constexpr int kDefaultStringFormat = 4196;

// The format text of length bytes at data (negative length: up to the first zero byte).
// Null data, format 0 or a length of 0 give an empty text. Throws EStringFormat.
std::string BinaryToFormat(const char* data, int length, int format);
// The bytes that length characters of text stand for, alike.
std::string FormatToBinary(const char* text, int length, int format);
// Whole strings, zero bytes included.
std::string BinaryToFormat(const std::string& data, int format);
std::string FormatToBinary(const std::string& text, int format);

// The registered format with the number (-1: the default format), or none.
TStringFormatPtr FindStringFormat(int format);
// Appends each format, or replaces in place the one registered with the same number;
// empty entries and formats numbered -1 are skipped.
void RegisterStringFormats(const std::vector<TStringFormatPtr>& formats);
// Appends one line per registered format, in registry order; nothing for a null list.
void GetStringFormats(TStringFormatList* list);

// The class name without everything up to and including its first "_" (the whole name if
// it has none; empty for none).
std::string ClassDisplayName(const char* class_name);
std::string ClassDisplayName(const std::string& class_name);

}  // namespace ostrel
