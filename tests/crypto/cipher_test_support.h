/*
 * Turns hexadecimal text into bytes and back, reads known-answer files and makes repeatable test
 * data. ReadVectors passes each field of a line through Hex, and tests compare results through
 * ToHex so that a failure prints readable digits. Pattern depends on nothing but its size and
 * seed, so a failing seed can be run again.
 */
#pragma once
// Helpers shared by the cipher tests: hexadecimal and the known-answer files of tests/data.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::testing {

using Bytes = std::vector<std::uint8_t>;

// Takes digits in pairs and drops an odd last one: "ABC" gives the single byte AB.
inline Bytes Hex(const std::string& text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline std::string ToHex(const std::uint8_t* data, std::size_t size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }
inline std::string ToHex(const std::string& s) {
  return ToHex(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// One known answer per line: whitespace-separated hexadecimal fields; "#" starts a comment.
struct Vector {
  int line;
  std::vector<Bytes> fields;
};

inline std::vector<Vector> ReadVectors(const std::string& name) {
  std::ifstream in(std::string(OSTREL_TEST_DATA) + "/" + name);
  if (!in) throw std::runtime_error("cannot open " + name);
  std::vector<Vector> out;
  std::string text;
  // Blank and comment lines are counted too, so Vector::line matches the line in the file.
  for (int line = 1; std::getline(in, text); ++line) {
    if (auto hash = text.find('#'); hash != std::string::npos) text.erase(hash);
    std::istringstream fields(text);
    Vector v{line, {}};
    for (std::string field; fields >> field;) v.fields.push_back(Hex(field));
    if (!v.fields.empty()) out.push_back(std::move(v));
  }
  return out;
}

// A deterministic byte source for tests.
inline Bytes Pattern(std::size_t size, std::uint32_t seed) {
  Bytes out(size);
  for (auto& b : out) {
    seed = seed * 1103515245u + 12345u;
    // Bits 23 to 30 are taken because the low bits of such a generator repeat after short periods.
    b = static_cast<std::uint8_t>(seed >> 23);
  }
  return out;
}

}  // namespace ostrel::testing
