#pragma once
// Failures of the database layer: a file that is not a table of ours, a refused value, an error
// of the SQLite engine. The message names the file where there is one.
#include "core/errors.h"

namespace ostrel {

class EDatabaseError : public Exception {
 public:
  explicit EDatabaseError(const std::string& message, int code = 0) : Exception(message), code_(code) {}
  // The SQLite extended result code, or 0 when the failure is not the engine's.
  int ErrorCode() const { return code_; }

 private:
  int code_;
};

}  // namespace ostrel
