#include "crypto/toolkit.h"

#include <atomic>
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
// Set once the registries are filled: the check on every manager's making is then one load.
std::atomic<bool> started{false};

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
  if (started.load(std::memory_order_acquire)) return;
  static std::once_flag once;
  if (starting) return;
  std::call_once(once, [] {
    struct Guard {
      Guard() { starting = true; }
      ~Guard() { starting = false; }
    } guard;
    FillRegistries();
    started.store(true, std::memory_order_release);
  });
}

}  // namespace ostrel
