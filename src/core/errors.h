#pragma once
// The exception base of the whole system. Every failure travels as an exception that carries
// its message text; each layer derives its own classes (EStringFormat, ECipherException, ...).
#include <stdexcept>
#include <string>

namespace ostrel {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// A text that does not stand for a number (length fields, message IDs, amounts, RSA texts).
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace ostrel
