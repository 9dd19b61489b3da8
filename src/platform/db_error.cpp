#include "platform/db_error.h"

#include <sqlite3.h>

namespace ostrel {

bool EDatabaseError::UniqueKeyViolation() const { return code_ == SQLITE_CONSTRAINT_UNIQUE; }

bool EDatabaseError::Busy() const { return (code_ & 0xFF) == SQLITE_BUSY; }

}  // namespace ostrel
