/*
 * Sorts failures into duplicate keys and held locks by SQLite's result code or the stored kind.
 */
#include "platform/db_error.h"

#include <sqlite3.h>

namespace ostrel {

bool EDatabaseError::UniqueKeyViolation() const {
  return code_ == SQLITE_CONSTRAINT_UNIQUE || kind_ == TDbErrorKind::UniqueKey;
}

// The low byte is the primary code, so SQLITE_BUSY_SNAPSHOT (517 & 0xFF = 5) counts too.
bool EDatabaseError::Busy() const { return (code_ & 0xFF) == SQLITE_BUSY || kind_ == TDbErrorKind::Busy; }

}  // namespace ostrel
