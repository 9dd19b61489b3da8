// String formats: the conversions by number, their errors, the registry and the readers'
// tolerance. Inputs are given with exact lengths from buffers that end right after them, so
// a read past the length shows under the sanitizers.
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/string_format.h"

namespace ostrel {
namespace {

using namespace std::string_literals;

// Short forms that take the length from the string, so zero bytes inside it are converted as well.
std::string ToText(const std::string& data, int format) { return BinaryToFormat(data, format); }
std::string ToBinary(const std::string& text, int format) { return FormatToBinary(text, format); }

// Returns the text of a format error. Other exceptions are not caught and fail the test, and a
// call that succeeds gives a text that matches none of the messages.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EStringFormat& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(StringFormat, EncodesByNumber) {
  // The s suffix keeps the leading zero byte; a plain literal would end there and give an empty
  // string.
  const std::string bytes = "\x00\xFF\x1A"s;
  // Each row is checked in both directions. In "#0V%T" the first character is the length, 32 + 3,
  // and the other four carry 6 bits each plus 32. One zero byte becomes "!````": length 1, then a
  // full group of four, with the backtick for zero.
  struct Case {
    int format;
    std::string data;
    std::string text;
  } cases[] = {
      {16, bytes, "00FF1A"},
      {1016, bytes, "00ff1a"},
      {1, bytes, bytes},
      {4196, "abc", "YWJj"},
      {-1, "abc", "YWJj"},
      {4196, "ab", "YWI="},
      {4196, "a", "YQ=="},
      {4196, "\xFB\xFF"s, "+/8="},
      {21845, "Cat", "#0V%T"},
      {22616, "Cat", "1Eq3o"},
      {21845, "\x00"s, "!````"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToText(c.data, c.format), c.text) << "format " << c.format;
    EXPECT_EQ(ToBinary(c.text, c.format), c.data) << "format " << c.format;
  }
}

TEST(StringFormat, HexadecimalReadingIsTolerant) {
  const std::string bytes = "\x00\xFF\x1A"s;
  // In "0x00FF1A" the x is the marker, and the zero before it is dropped with it; otherwise seven
  // digits would remain and shift each pair. The closing h drops nothing.
  for (const char* text : {"00ff1a", "00FF1A", "00 FF 1A", "$00FF1A", "0x00FF1A", "X00ff1a",
                           "(00-ff-1a)", "00:FF:1A\r\n", "00\tff\t1ah"}) {
    EXPECT_EQ(ToBinary(text, 16), bytes) << text;
    EXPECT_EQ(ToBinary(text, 1016), bytes) << text;
  }
  EXPECT_EQ(ToBinary("ABC", 16), "\xAB");       // a last digit alone is dropped
  EXPECT_EQ(ToBinary("12$34", 16), "\x34");     // the first marker drops what came before
  EXPECT_EQ(ToBinary("$12$34", 16), "\x12\x34");  // later markers are skipped
  EXPECT_EQ(ToBinary("12h", 16), "\x12");
  EXPECT_EQ(ToBinary("   ", 16), "");
}

// Bytes come from complete groups of eight bits, so missing padding does no harm: "YWI" has 18
// bits, gives two bytes and leaves two bits over. For "YQ==YWJj" the two groups would make six
// bytes and the two signs lower that to four: 61 00 00 61.
TEST(StringFormat, MimeReadingIsTolerant) {
  EXPECT_EQ(ToBinary("YWI", 4196), "ab");
  EXPECT_EQ(ToBinary("YWI=", 4196), "ab");
  EXPECT_EQ(ToBinary("YWJj\r\n", 4196), "abc");
  EXPECT_EQ(ToBinary("YW Jj", 4196), "abc");
  EXPECT_EQ(ToBinary("YQ", 4196), "a");
  EXPECT_EQ(ToBinary("Y", 4196), "");  // six bits make no byte
  EXPECT_EQ(ToBinary("====", 4196), "");
  // Each "=" lowers the expected count where it stands, so an early one keeps its group whole.
  EXPECT_EQ(ToBinary("YQ==YWJj", 4196), "a\0\0a"s);
  EXPECT_EQ(ToBinary("YWJj=", 4196), "abc");
}

TEST(StringFormat, RoundTripsEveryLengthAndByte) {
  // The fixed seed makes a failing length repeatable.
  std::mt19937 rng(1);
  for (int format : {1, 16, 1016, 4196, 21845, 22616}) {
    // The lengths reach each remainder of a three-byte group and cross several 45-byte lines of
    // the UU and XX formats. Length 0 is left out because an empty input returns before any format
    // is used.
    for (int length = 1; length < 200; ++length) {
      std::string data(static_cast<std::size_t>(length), '\0');
      for (char& c : data) c = static_cast<char>(rng());
      std::string text = ToText(data, format);
      ASSERT_EQ(ToBinary(text, format), data) << "format " << format << " length " << length;
    }
  }
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (int format : {16, 4196, 21845}) EXPECT_EQ(ToBinary(ToText(all, format), format), all);
}

TEST(StringFormat, EncodedLengths) {
  EXPECT_EQ(ToText(std::string(10, 'x'), 16).size(), 20u);
  for (int n : {1, 2, 3, 4, 44, 45, 46}) {
    // The division rounds up to whole groups of four characters: one byte and three bytes both
    // take 4, four take 8 and 46 take 64. No line breaks are added to that.
    EXPECT_EQ(ToText(std::string(static_cast<std::size_t>(n), 'x'), 4196).size(),
              static_cast<std::size_t>(4 * ((n + 2) / 3)));
  }
  // 46 bytes: a full line (M and 60 characters), then at once a line of one byte.
  std::string uu = ToText(std::string(46, 'x'), 21845);
  // Must be fatal, as the next lines index into the text. 'M' is 32 + 45, the length of a full
  // line; '!' is 32 + 1.
  ASSERT_EQ(uu.size(), 61u + 5u);
  EXPECT_EQ(uu[0], 'M');
  EXPECT_EQ(uu[61], '!');
  EXPECT_EQ(uu.find_first_of("\r\n"), std::string::npos);
}

// The messages are compared letter by letter, and the name in them is the DisplayName of the
// format, or its number when no such format exists.
TEST(StringFormat, Errors) {
  EXPECT_EQ(MessageOf([] { ToText("abc", 99); }), "String Format \"99\" not exists.");
  EXPECT_EQ(MessageOf([] { ToBinary("abc", 99); }), "String Format \"99\" not exists.");
  EXPECT_EQ(MessageOf([] { ToBinary("12G4", 16); }), "Input is not an valid Hexadecimal Format.");
  // A zero byte inside the given length counts as a wrong character, not as an end. The literal is
  // split because "\04" would be read as one octal escape.
  EXPECT_EQ(MessageOf([] { ToBinary("12\0"s "4", 16); }),
            "Input is not an valid Hexadecimal Format.");
  EXPECT_EQ(MessageOf([] { ToBinary("12#4", 1016); }),
            "Input is not an valid Hexadecimal lowercase Format.");
  EXPECT_EQ(MessageOf([] { ToBinary("YW.j", 4196); }), "Input is not an valid MIME Base 64 Format.");
  // The length character announces three bytes, which need four characters, and only three follow.
  EXPECT_EQ(MessageOf([] { ToBinary("#0V%", 21845); }), "Input is not an valid UU Coding Format.");
  // A second line after a line break is refused; in this format a new line starts directly after
  // the previous one.
  EXPECT_EQ(MessageOf([] { ToBinary("#0V%T\n#0V%T", 21845); }),
            "Input is not an valid UU Coding Format.");
  EXPECT_EQ(MessageOf([] { ToBinary("1Eq3", 22616); }), "Input is not an valid XX Coding Format.");
  EXPECT_EQ(MessageOf([] { ToBinary("z", 21845); }), "Input is not an valid UU Coding Format.");
}

// Null data, a length of zero and format 0 return an empty string before the format is looked up,
// so the unknown number 99 raises no error here. With format 0 the text is not examined either.
TEST(StringFormat, EmptyResultsWithoutChecks) {
  EXPECT_EQ(BinaryToFormat(nullptr, 5, 16), "");
  EXPECT_EQ(FormatToBinary(nullptr, -1, 99), "");
  EXPECT_EQ(BinaryToFormat("abc", 3, 0), "");
  EXPECT_EQ(FormatToBinary("not hex", 7, 0), "");
  EXPECT_EQ(BinaryToFormat("abc", 0, 99), "");
  EXPECT_EQ(FormatToBinary("", -1, 99), "");
}

TEST(StringFormat, NegativeLengthStopsAtTheFirstZero) {
  // The zero in the middle separates the two meanings of the length: -1 measures up to it and
  // gives two bytes, 5 includes it and what follows.
  const char data[] = "ab\0cd";
  EXPECT_EQ(BinaryToFormat(data, -1, 16), "6162");
  EXPECT_EQ(BinaryToFormat(data, 5, 16), "6162006364");
  EXPECT_EQ(FormatToBinary("4142\0" "43", -1, 16), "AB");
}

TEST(StringFormat, ReadsNoFurtherThanTheLength) {
  // A conversion of part of a buffer sees only that part.
  const std::string text = "414243";
  EXPECT_EQ(FormatToBinary(text.data(), 4, 16), "AB");
  EXPECT_EQ(FormatToBinary("YWJjZGVm", 4, 4196), "abc");
  EXPECT_EQ(FormatToBinary("#0V%T#0V%T", 5, 21845), "Cat");
  // Heap copies of exactly the length: the sanitizers catch any read past them.
  for (int format : {16, 1016, 4196, 21845, 22616}) {
    // Each string ends where some reader could expect more: half a byte of hexadecimal, a lone
    // padding sign, a marker without a full pair, or a length character such as M that announces
    // 45 bytes.
    for (const char* s : {"0", "M", "=", "#0V", "!", "$x"}) {
      // There is no room for a terminating zero, so a reader that looks even one character too far
      // leaves the allocation.
      std::unique_ptr<char[]> exact(new char[std::strlen(s)]);
      std::memcpy(exact.get(), s, std::strlen(s));
      // Either outcome will do, a result or a format error; only the reading is under test.
      try {
        FormatToBinary(exact.get(), static_cast<int>(std::strlen(s)), format);
      } catch (const EStringFormat&) {
      }
    }
  }
}

TEST(StringFormat, DisplayNamesAndClassNames) {
  struct Case {
    int format;
    const char* name;
  } cases[] = {{1, "copy Input to Output"}, {16, "Hexadecimal"},      {1016, "Hexadecimal lowercase"},
               {4196, "MIME Base 64"},      {21845, "UU Coding"},     {22616, "XX Coding"}};
  for (const Case& c : cases) {
    // A lookup with an unknown number gives null and no exception, so the pointer is checked
    // before it is used.
    TStringFormatPtr f = FindStringFormat(c.format);
    ASSERT_TRUE(f) << c.format;
    EXPECT_EQ(f->DisplayName(), c.name);
    EXPECT_EQ(f->FormatNumber(), c.format);
  }
  EXPECT_EQ(FindStringFormat(-1), FindStringFormat(4196));
  EXPECT_EQ(FindStringFormat(4096), nullptr);

  // The part up to and including the first underscore goes, and later underscores stay. A name
  // without one is returned whole, and a null name gives an empty string.
  EXPECT_EQ(ClassDisplayName("TStringFormat_HEX"), "HEX");
  EXPECT_EQ(ClassDisplayName("THash_RipeMD256"), "RipeMD256");
  EXPECT_EQ(ClassDisplayName("TCipher_3TDES_x"), "3TDES_x");
  EXPECT_EQ(ClassDisplayName("TStringFormat"), "TStringFormat");
  EXPECT_EQ(ClassDisplayName(static_cast<const char*>(nullptr)), "");

  // A derived identity format without a name of its own shows its class name.
  struct TStringFormat_ABC : TStringFormat {
    const char* ClassName() const override { return "TStringFormat_ABC"; }
  };
  EXPECT_EQ(TStringFormat_ABC().DisplayName(), "ABC");
}

TEST(StringFormat, AlphabetsHaveTheirSizes) {
  // A digit's value is its position in the alphabet, as the derived format below shows, so a lost
  // or added character would shift the values after it.
  EXPECT_EQ(std::strlen(TStringFormat_HEX().Alphabet()), 48u);
  EXPECT_EQ(std::strlen(TStringFormat_HEXL().Alphabet()), 48u);
  EXPECT_EQ(std::strlen(TStringFormat_MIME64().Alphabet()), 85u);
  EXPECT_EQ(std::strlen(TStringFormat_UU().Alphabet()), 68u);
  EXPECT_EQ(std::strlen(TStringFormat_XX().Alphabet()), 74u);
}

// A format that only brings its own alphabet follows the same rules with it.
class TStringFormat_Letters : public TStringFormat_HEX {
 public:
  std::string DisplayName() const override { return "Letters"; }
  int FormatNumber() const override { return 9016; }
  // Sixteen digits from G for 0 to V for 15, then two markers, then the space and the dot that
  // reading skips. By this 1A becomes "HQ", as H is 1 and Q is 10.
  const char* Alphabet() const override { return "GHIJKLMNOPQRSTUV#@ ."; }
};

TEST(StringFormat, AlphabetDrivesADerivedFormat) {
  TStringFormat_Letters f;
  EXPECT_EQ(f.BinaryToText("\x00\xFF\x1A", 3), "GGVVHQ");
  EXPECT_EQ(f.TextToBinary("gg VV.hq", 8), "\x00\xFF\x1A"s);
  EXPECT_EQ(f.TextToBinary("HH@GH", 5), "\x01"s);  // "@" is its second marker
  EXPECT_TRUE(f.CanConvert("GG VV", 5, true));
  // Reading accepts the lower-case letters that this check refuses, so CanConvert is stricter than
  // the conversion itself.
  EXPECT_FALSE(f.CanConvert("gg", 2, true));  // validation is case-sensitive
  EXPECT_FALSE(f.CanConvert("G0", 2, true));
}

// A format that refuses binary input, to reach the encoding's refusal.
class TStringFormat_Refusing : public TStringFormat_HEX {
 public:
  // The number is chosen by the test, so an object can be new, take the place of a format already
  // there, or carry -1, which cannot be registered.
  explicit TStringFormat_Refusing(int number) : number_(number) {}
  int FormatNumber() const override { return number_; }
  std::string DisplayName() const override { return "Refusing"; }
  // Both conversions ask this first, so false makes either of them throw before BinaryToText is
  // reached.
  bool CanConvert(const char*, int, bool) const override { return false; }
  std::string BinaryToText(const char*, int) const override { return "new"; }

 private:
  int number_;
};

TEST(StringFormatRegistry, ListsAddsAndReplacesInPlace) {
  TStringFormatList before;
  GetStringFormats(&before);
  // At least six and not exactly six, as other formats can be registered behind the built-in ones.
  ASSERT_GE(before.size(), 6u);
  const std::vector<std::string> first = {"copy Input to Output", "Hexadecimal",
                                          "Hexadecimal lowercase", "MIME Base 64", "UU Coding",
                                          "XX Coding"};
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(before[i].text, first[i]);
    EXPECT_EQ(before[i].object, FindStringFormat(before[i].object->FormatNumber()));
  }
  GetStringFormats(nullptr);  // no list, nothing happens

  auto refusing = std::make_shared<TStringFormat_Refusing>(7777);
  // The null entry and the one numbered -1 are passed over while the valid one between them is
  // added. -1 stays the name of the default format, so no object may take it.
  RegisterStringFormats({nullptr, refusing, std::make_shared<TStringFormat_Refusing>(-1)});
  EXPECT_EQ(FindStringFormat(7777), refusing);
  EXPECT_EQ(FindStringFormat(-1)->FormatNumber(), 4196);
  EXPECT_EQ(MessageOf([] { BinaryToFormat("abc", 3, 7777); }),
            "Input can not be convert to Refusing Format.");
  EXPECT_EQ(MessageOf([] { FormatToBinary("abc", 3, 7777); }),
            "Input is not an valid Refusing Format.");

  // A second format numbered 16 takes the first one's place.
  TStringFormatPtr old_hex = FindStringFormat(16);
  // The previous object is held in old_hex, because once it is replaced the registry no longer
  // gives it out.
  auto new_hex = std::make_shared<TStringFormat_Refusing>(16);
  RegisterStringFormats({new_hex});
  EXPECT_EQ(FindStringFormat(16), new_hex);
  TStringFormatList after;
  GetStringFormats(&after);
  // Only 7777 made the list longer. The replacement for 16 stands at index 1, where the old object
  // was, so the order shown to a user does not change.
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(after[1].object, new_hex);
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (i != 1) {
      EXPECT_EQ(after[i].object, before[i].object);
    }
  }
  RegisterStringFormats({old_hex});  // put it back for the other tests
  EXPECT_EQ(FindStringFormat(16), old_hex);
  EXPECT_EQ(ToText("\x1A", 16), "1A");
}

}  // namespace
}  // namespace ostrel
