#include "crypto/toolkit.h"

#include <memory>
#include <mutex>

#include "crypto/cipher_registry.h"
#include "crypto/hash_registry.h"
#include "crypto/sample.h"
#include "crypto/string_format.h"

namespace ostrel {
namespace {

// Set while this thread fills the registries, so that a registration that reads a registry
// does not wait for its own start.
thread_local bool starting = false;

void FillRegistries() {
  RegisterStringFormats({std::make_shared<TStringFormat>(), std::make_shared<TStringFormat_HEX>(),
                         std::make_shared<TStringFormat_HEXL>(),
                         std::make_shared<TStringFormat_MIME64>(),
                         std::make_shared<TStringFormat_UU>(), std::make_shared<TStringFormat_XX>()});
  RegisterHashClasses();
  RegisterCipherClasses();
  RegisterSampleAlgorithms();
}

}  // namespace

void StartCryptoToolkit() {
  static std::once_flag once;
  if (starting) return;
  std::call_once(once, [] {
    struct Guard {
      Guard() { starting = true; }
      ~Guard() { starting = false; }
    } guard;
    FillRegistries();
  });
}

}  // namespace ostrel
