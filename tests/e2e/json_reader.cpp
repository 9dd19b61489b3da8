/*
 * Turns JSON text into a tree of JsonValue by recursive descent. ParseJson runs a short-lived
 * Reader over the text: Document reads one value and refuses what follows it, while Value picks a
 * branch by the next character and calls itself for nested arrays and objects. The methods share
 * one cursor, at_, and leave it just past what they consumed. Fail reports a fault with the
 * cursor's offset.
 */
#include "e2e/json_reader.h"

#include <cctype>
#include <stdexcept>

namespace ostrel::e2e {

namespace {

// Keeps a reference to the caller's text, so it must not outlive it.
class Reader {
 public:
  explicit Reader(const std::string& text) : s_(text) {}

  JsonValue Document() {
    JsonValue value = Value();
    Skip();
    // Trailing blanks pass, but "1 2" fails at offset 2.
    if (at_ != s_.size()) Fail("text after the value");
    return value;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(at_));
  }

  void Skip() {
    while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_]))) ++at_;
  }

  // Blanks are skipped even when the answer is false; otherwise the cursor moves only on a match.
  bool Take(char c) {
    Skip();
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  void Expect(char c) {
    if (!Take(c)) Fail(std::string("expected '") + c + "'");
  }

  JsonValue Value() {
    Skip();
    if (at_ >= s_.size()) Fail("unexpected end");
    JsonValue v;
    const char c = s_[at_];
    if (c == '{') {
      ++at_;
      v.kind = JsonValue::Kind::kObject;
      // The loop below demands a name, so an empty object has to be caught first. For the same
      // reason a comma before the closing brace fails.
      if (Take('}')) return v;
      do {
        Skip();
        if (at_ >= s_.size() || s_[at_] != '"') Fail("expected a field name");
        std::string name = String();
        Expect(':');
        // A repeated name keeps its last value.
        v.fields[name] = Value();
      } while (Take(','));
      Expect('}');
    } else if (c == '[') {
      ++at_;
      v.kind = JsonValue::Kind::kArray;
      if (Take(']')) return v;
      do {
        v.items.push_back(Value());
      } while (Take(','));
      Expect(']');
    } else if (c == '"') {
      v.kind = JsonValue::Kind::kString;
      v.text = String();
    } else if (s_.compare(at_, 4, "true") == 0 || s_.compare(at_, 5, "false") == 0) {
      v.kind = JsonValue::Kind::kBool;
      v.text = s_[at_] == 't' ? "true" : "false";
      at_ += v.text.size();
    } else if (s_.compare(at_, 4, "null") == 0) {
      // The kind is kNull already, so only the cursor moves.
      at_ += 4;
    } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
      v.kind = JsonValue::Kind::kNumber;
      const std::size_t start = at_++;
      while (at_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[at_])) || s_[at_] == '.' ||
                                 s_[at_] == 'e' || s_[at_] == 'E' || s_[at_] == '+' || s_[at_] == '-')) {
        ++at_;
      }
      v.text = s_.substr(start, at_ - start);
    } else {
      Fail("unexpected character");
    }
    return v;
  }

  // Code 0xE9, for example, becomes the two bytes C3 A9.
  void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  unsigned Hex4() {
    if (at_ + 4 > s_.size()) Fail("short \\u escape");
    const unsigned code = static_cast<unsigned>(std::stoul(s_.substr(at_, 4), nullptr, 16));
    at_ += 4;
    return code;
  }

  // Expects the cursor on the opening quote and ends past the closing one. Unescaped bytes are
  // copied as they are, so UTF-8 passes through.
  std::string String() {
    ++at_;  // the opening quote
    std::string out;
    while (at_ < s_.size() && s_[at_] != '"') {
      char c = s_[at_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= s_.size()) Fail("unfinished escape");
      c = s_[at_++];
      switch (c) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          unsigned code = Hex4();
          if (code >= 0xD800 && code < 0xDC00 && s_.compare(at_, 2, "\\u") == 0) {
            at_ += 2;
            // Joins a surrogate pair: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (Hex4() - 0xDC00);
          }
          AppendUtf8(out, code);
          break;
        }
        default: out += c;
      }
    }
    if (at_ >= s_.size()) Fail("unfinished string");
    ++at_;
    return out;
  }

  const std::string& s_;
  std::size_t at_ = 0;
};

}  // namespace

const JsonValue& JsonValue::operator[](const std::string& name) const {
  // Static, so the reference returned for an absent field stays valid; looking up a field in it
  // gives null again.
  static const JsonValue kNull;
  const auto found = fields.find(name);
  return found == fields.end() ? kNull : found->second;
}

// Reads the leading integer, so "12.5" gives 12; empty text, as a null value has, makes std::stoll
// throw std::invalid_argument.
long long JsonValue::Integer() const { return std::stoll(text); }

JsonValue ParseJson(const std::string& text) { return Reader(text).Document(); }

}  // namespace ostrel::e2e
