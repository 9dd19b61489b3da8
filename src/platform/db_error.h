#pragma once
// Failures of the database layer: a file that is not a table of ours, a refused value, an error
// of the SQLite engine. The message names the file where there is one. The engine's own result
// code stays inside this layer; callers ask for the kinds they act on.
#include "core/errors.h"

namespace ostrel {

class EDatabaseError : public Exception {
 public:
  // Code: the SQLite extended result code, or 0 when the failure is not the engine's.
  explicit EDatabaseError(const std::string& message, int code = 0) : Exception(message), code_(code) {}
  // The same failure worded anew (Message), its kind kept.
  EDatabaseError(const std::string& message, const EDatabaseError& cause)
      : Exception(message), code_(cause.code_) {}

  // Another record already holds the value of a unique index.
  bool UniqueKeyViolation() const;
  // Another connection held the file's lock past the wait.
  bool Busy() const;

 private:
  int code_;
};

}  // namespace ostrel
