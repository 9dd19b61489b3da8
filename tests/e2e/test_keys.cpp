// The key pairs of the end-to-end tests and the HASH codes of their accounts.
#include <mutex>
#include <deque>

#include "e2e/bank_server.h"
#include "platform/cp1250.h"
#include "records/hash_code.h"
#include "rsa/keygen.h"

namespace ostrel::e2e {

const KeyPairText& TestKeyPair(int index) {
  // Made once: every server of the program shares the roles' pairs, which costs nothing in
  // what the tests show and saves a key generation per server.
  static std::mutex mutex;
  static std::deque<KeyPairText> pairs;  // references stay valid as it grows
  std::lock_guard lock(mutex);
  while (pairs.size() <= static_cast<std::size_t>(index)) {
    const TRsaKeyTexts made = GenerateRsaKeyPair();
    pairs.push_back({made.PublicKey, std::string(made.PrivateKey.view())});
  }
  return pairs[static_cast<std::size_t>(index)];
}

std::string Customer::Hash() const {
  return CustomerHashCode(Utf8ToCp1250(jmeno), Utf8ToCp1250(prijmeni), Utf8ToCp1250(rc), Utf8ToCp1250(heslo));
}

std::string Merchant::Hash() const {
  return MerchantHashCode(Utf8ToCp1250(nazev), Utf8ToCp1250(ico), Utf8ToCp1250(dic));
}

}  // namespace ostrel::e2e
