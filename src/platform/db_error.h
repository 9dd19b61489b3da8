#pragma once
// Failures of the database layer: a file that is not a table of ours, a refused value, an error
// of the SQLite engine or of the PostgreSQL server. The message names the file (or the server)
// where there is one. The engines' own result codes stay inside this layer; callers ask for the
// kinds they act on.
#include "core/errors.h"

namespace ostrel {

// What a failure means for the caller, where an engine's code alone does not say it.
enum class TDbErrorKind {
  Other,
  UniqueKey,    // another record already holds the value of a unique index
  Busy,         // another connection held a lock past the wait
  Retry,        // the server rolled the transaction back to keep it serializable (SQLSTATE 40001)
                // or to break a deadlock (40P01): running it again may succeed
  Unreachable,  // no connection to the server, or the connection broke: whether a commit that
                // was on its way took effect is not known
};

class EDatabaseError : public Exception {
 public:
  // Code: the SQLite extended result code, or 0 when the failure is not SQLite's.
  explicit EDatabaseError(const std::string& message, int code = 0) : Exception(message), code_(code) {}
  EDatabaseError(const std::string& message, TDbErrorKind kind) : Exception(message), code_(0), kind_(kind) {}
  // The same failure worded anew (Message), its kind kept.
  EDatabaseError(const std::string& message, const EDatabaseError& cause)
      : Exception(message), code_(cause.code_), kind_(cause.kind_) {}

  // Another record already holds the value of a unique index.
  bool UniqueKeyViolation() const;
  // Another connection held the file's (the row's) lock past the wait.
  bool Busy() const;
  // The transaction was rolled back by the server and may be run again as it was.
  bool Retry() const { return kind_ == TDbErrorKind::Retry; }
  // The server could not be reached, or the connection to it broke.
  bool Unreachable() const { return kind_ == TDbErrorKind::Unreachable; }

 private:
  int code_;
  TDbErrorKind kind_ = TDbErrorKind::Other;
};

}  // namespace ostrel
