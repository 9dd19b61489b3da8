#pragma once
// HMAC (RFC 2104) over one of the toolkit's hashes: H((K ^ opad) || H((K ^ ipad) || text)), with
// a key longer than the hash's 64-byte block hashed first. The intermediate key blocks and the
// inner digest are scrubbed before the call returns.
#include <string>
#include <string_view>

#include "crypto/hash.h"

namespace ostrel {

// The raw digest (Hash's digest length) of Message under Key. The hash must be of the MD4
// family (64-byte blocks: MD5, SHA-1, the RIPEMD hashes).
std::string HmacDigest(THashClass hash, std::string_view key, std::string_view message);

}  // namespace ostrel
