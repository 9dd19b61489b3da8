/*
 * Joins a customer's or merchant's fields into one key text and hashes it into the code stored as
 * HASH.
 */
#include "records/hash_code.h"

#include "crypto/hash_manager.h"
#include "crypto/wipe.h"

namespace ostrel {

std::string HashCodeOfKeyText(const std::string& keyText) {
  THashManager manager;
  manager.SetAlgorithm("Secure Hash Algorithm");
  manager.HashText(keyText);
  return manager.DigestText(16);
}

std::string CustomerHashCode(std::string_view jmeno, std::string_view prijmeni, std::string_view rc,
                             std::string_view heslo) {
  std::string key;
  // Field order and blanks are part of the code. An empty field keeps its blanks: "A", "", "C",
  // "D" gives "A  C D", with two blanks after A.
  key.append(jmeno).append(" ").append(prijmeni).append(" ").append(rc).append(" ").append(heslo);
  std::string code = HashCodeOfKeyText(key);
  WipeBytes(key.data(), key.size());  // it holds the password
  return code;
}

std::string MerchantHashCode(std::string_view nazev, std::string_view ico, std::string_view dic) {
  std::string key;
  key.append(nazev).append(" ").append(ico).append(" ").append(dic);
  return HashCodeOfKeyText(key);
}

}  // namespace ostrel
