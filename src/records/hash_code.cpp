/*
 * Joins the fields of a customer or merchant into one key text and hashes it with the hash manager
 * to the hex HASH code.
 */
#include "records/hash_code.h"

#include "core/secret.h"
#include "crypto/hash_manager.h"

namespace ostrel {

std::string HashCodeOfKeyText(std::string_view keyText) {
  THashManager manager;
  manager.SetAlgorithm("Secure Hash Algorithm");
  manager.HashText(keyText);
  return manager.DigestText(16);
}

std::string CustomerHashCode(std::string_view jmeno, std::string_view prijmeni, std::string_view rc,
                             std::string_view heslo) {
  Secret key;  // it holds the password
  key.append(jmeno).append(" ").append(prijmeni).append(" ").append(rc).append(" ").append(heslo);
  return HashCodeOfKeyText(key.view());
}

std::string MerchantHashCode(std::string_view nazev, std::string_view ico, std::string_view dic) {
  std::string key;
  // An empty field still leaves its blank: "A", "" and "2" give "A  2" with two blanks, and so
  // another code than "A 2".
  key.append(nazev).append(" ").append(ico).append(" ").append(dic);
  return HashCodeOfKeyText(key);
}

}  // namespace ostrel
