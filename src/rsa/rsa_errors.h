#pragma once
// Failures of the RSA component. Undecodable numbers and texts use the general EConvertError.
#include "core/errors.h"

namespace ostrel {

// An operation needs a key that is not loaded.
class ENoKeyLoaded : public Exception {
 public:
  using Exception::Exception;
};

// A key text has the wrong form or length.
class EInvalidKey : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace ostrel
