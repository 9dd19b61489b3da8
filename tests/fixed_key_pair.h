#pragma once
// One fixed 512-bit key pair for benchmarks and fuzz targets, which need a loadable pair but
// protect nothing with it. Tests make their own pairs from seeds (rsa_oracle.h, test_keys.h).
#include <string>

namespace ostrel::fixed_key_pair {

inline const std::string kPublicKey =
    "++2++E:gzscNEOBxu8vSf7x2GaNo8ZfWtDyGg2kQ6BNSrJdHCW6gRZTIUrKat0RzqFynrX+e-BCVV0Nn5f+pdTMoe-0n+";
inline const std::string kPrivateKey =
    "gzscNEOBxu8vSf7x2GaNo8ZfWtDyGg2kQ6BNSrJdHCW6gRZTIUrKat0RzqFynrX+e-BCVV0Nn5f+pdTMoe-0n+:"
    "TwsuUNY3xgfWY7qH+w0w7vqXzrNhM0Tz91JsbIA-iyyE5-9+isnupsGrmlCDYQolzYDoE5FIqyTEbqNv4DtxXU";

}  // namespace ostrel::fixed_key_pair
