/*
 * Makes the six key texts for new settings from three separately generated pairs, and checks
 * configured texts by loading each into an RSA object of its own. A bad text becomes a line in the
 * returned list instead of an exception, so the caller decides what follows.
 */
#include "app/role_keys.h"

#include <exception>

#include "platform/cp1250.h"
#include "rsa/keygen.h"
#include "rsa/rsa.h"

namespace ostrel {

KeySettings FreshRoleKeys() {
  KeySettings keys;
  TRsaKeyTexts issuer = GenerateRsaKeyPair();
  TRsaKeyTexts acquirer = GenerateRsaKeyPair();
  TRsaKeyTexts gateway = GenerateRsaKeyPair();
  keys.IssuerPublicKey = issuer.PublicKey;
  keys.IssuerPrivateKey = issuer.PrivateKey;
  keys.AcquirerPublicKey = acquirer.PublicKey;
  keys.AcquirerPrivateKey = acquirer.PrivateKey;
  keys.GatewayPublicKey = gateway.PublicKey;
  keys.GatewayPrivateKey = gateway.PrivateKey;
  return keys;
}

std::vector<std::string> CheckRoleKeys(const KeySettings& keys) {
  std::vector<std::string> problems;
  for (const KeyName& key : kKeyNames) {
    const std::string_view text = key.Text(keys);
    std::string name = std::string("[Keys] ") + key.name;
    if (text.empty()) {
      problems.push_back(name + " is not set");
      continue;
    }
    // The try stands inside the loop, so a text that throws ends its own check alone and the keys
    // after it are still tried.
    try {
      TRSA rsa;
      rsa.SetKeyBits(kb0512);
      if (key.IsPrivate()) {
        rsa.SetPrivateKey(text);
      } else {
        rsa.SetPublicKey(text);
      }
    } catch (const std::exception& e) {
      problems.push_back(name + " cannot be loaded: " + Cp1250ToUtf8(e.what()));
    }
  }
  return problems;
}

}  // namespace ostrel
