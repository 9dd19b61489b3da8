#pragma once
// Just enough JSON to read what `ostrel ... list --json` prints: objects, arrays, strings,
// numbers, true, false and null. Numbers are kept as their text.
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::e2e {

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = Kind::kNull;
  std::string text;  // a string's UTF-8, a number's digits, "true" or "false"
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> fields;

  // A field of an object; a null value when there is none.
  const JsonValue& operator[](const std::string& name) const;
  // A string's or number's text.
  const std::string& Text() const { return text; }
  long long Integer() const;
};

// Throws std::runtime_error naming the position of the first fault.
JsonValue ParseJson(const std::string& text);

}  // namespace ostrel::e2e
