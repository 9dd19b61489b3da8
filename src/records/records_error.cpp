/*
 * Rethrows a database failure as ERecordsError, carrying its message and three flags across.
 */
#include "records/records_error.h"

#include "platform/db_error.h"

namespace ostrel {

void ThrowRecordsError(const EDatabaseError& failure) {
  throw ERecordsError(failure.Message(), failure.UniqueKeyViolation(), failure.Busy(), failure.Unreachable());
}

}  // namespace ostrel
