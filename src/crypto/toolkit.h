#pragma once
// Start of the crypto toolkit: fills the process-wide registries in their fixed order (string
// formats, hash classes, then cipher classes and samples). Idempotent and thread-safe; every
// entry point that reads a registry calls it first, so callers never need to.
namespace ostrel {

void StartCryptoToolkit();

}  // namespace ostrel
