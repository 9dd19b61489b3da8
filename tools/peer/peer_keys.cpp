/*
 * Prepares what the peer proves itself with: a fresh RSA key pair, and the customer's and
 * merchant's HASH codes made from the command's options.
 */
#include "peer_keys.h"

#include "platform/command_line.h"
#include "platform/cp1250.h"
#include "records/hash_code.h"
#include "rsa/keygen.h"

namespace ostrel::peer {

namespace {

// Throws EUsage naming the option, so the user learns which value to change and no altered
// character slips into a HASH code.
std::string Cp1250Field(const char* option, const std::string& utf8) {
  std::string out;
  if (!TryUtf8ToCp1250(utf8, out)) {
    throw EUsage("option '" + std::string(option) + "' holds a character that code page 1250 cannot hold");
  }
  return out;
}

}  // namespace

void MakePeerKeyPair(std::string& public_key, std::string& private_key) {
  const TRsaKeyTexts pair = GenerateRsaKeyPair();
  public_key = pair.PublicKey;
  private_key.assign(pair.PrivateKey.view());  // the peer keeps its key as a plain text
}

std::string CustomerHashOf(const CustomerFields& f) {
  // A HASH code given outright wins, and the other customer fields are then not even checked.
  if (!f.hash.empty()) return Cp1250Field("--customer-hash", f.hash);
  return CustomerHashCode(Cp1250Field("--jmeno", f.jmeno), Cp1250Field("--prijmeni", f.prijmeni),
                          Cp1250Field("--rc", f.rc), Cp1250Field("--heslo", f.heslo));
}

std::string MerchantHashOf(const MerchantFields& f) {
  // The same precedence holds for the merchant.
  if (!f.hash.empty()) return Cp1250Field("--merchant-hash", f.hash);
  return MerchantHashCode(Cp1250Field("--nazev", f.nazev), Cp1250Field("--ico", f.ico),
                          Cp1250Field("--dic", f.dic));
}

}  // namespace ostrel::peer
