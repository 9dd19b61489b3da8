#pragma once
// A table operation of the records layer that failed or was refused. The roles and the app
// catch this of the tables, not the database layer's own failure; the message is that
// failure's, word for word (it names the file), so panes and command lines say what they said.
#include <string>

#include "core/errors.h"

namespace ostrel {

class ERecordsError : public Exception {
 public:
  explicit ERecordsError(const std::string& message, bool uniqueKey = false, bool busy = false,
                         bool unreachable = false)
      : Exception(message), unique_key_(uniqueKey), busy_(busy), unreachable_(unreachable) {}

  // Another record already holds the value of a unique index (an account number).
  bool UniqueKeyViolation() const { return unique_key_; }
  // Another connection held the file's lock past the wait.
  bool Busy() const { return busy_; }
  // The database server was not reached (or the connection broke on the way).
  bool Unreachable() const { return unreachable_; }

 private:
  bool unique_key_;
  bool busy_;
  bool unreachable_;
};

class EDatabaseError;

// For this layer's sources: the database layer's failure rethrown as this layer's, its message
// and kind kept.
[[noreturn]] void ThrowRecordsError(const EDatabaseError& failure);

}  // namespace ostrel
