// Arbitrary bytes to FormatToBinary with every registered format number: nothing may crash
// or read out of bounds, and the only failure allowed out is EStringFormat.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "crypto/string_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel;
  static const TStringFormatList formats = [] {
    TStringFormatList list;
    GetStringFormats(&list);
    return list;
  }();
  // An exact-size copy: reading past the length given lands outside the allocation.
  std::unique_ptr<char[]> text(new char[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(text.get(), data, size);
  const int length = static_cast<int>(size);
  for (const TStringFormatLine& line : formats) {
    const int number = line.object->FormatNumber();
    try {
      std::string binary = FormatToBinary(text.get(), length, number);
      // What was read back must convert again.
      BinaryToFormat(binary, number);
    } catch (const EStringFormat&) {
    }
  }
  for (int number : {-1, 0, 99}) {
    try {
      FormatToBinary(text.get(), length, number);
    } catch (const EStringFormat&) {
    }
  }
  return 0;
}
