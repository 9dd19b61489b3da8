#pragma once
// The HASH code that names a customer or a merchant in the client programs' requests: the SHA
// digest (hash manager algorithm "Secure Hash Algorithm") of a key text, as 40 upper-case hex
// digits. The key text joins fields with single blanks and is taken as code page 1250 bytes,
// so the client programs compute the same code from the same fields.
//
// Depends on the crypto layer only, so the demo wallet can share it without the tables.
#include <string>
#include <string_view>

namespace ostrel {

// Key text: first name, surname, birth number and password (code page 1250 bytes).
std::string CustomerHashCode(std::string_view jmeno, std::string_view prijmeni, std::string_view rc,
                             std::string_view heslo);

// Key text: name, company number (IČO) and tax number (DIČ) (code page 1250 bytes).
std::string MerchantHashCode(std::string_view nazev, std::string_view ico, std::string_view dic);

// The HASH code of any key text.
std::string HashCodeOfKeyText(std::string_view keyText);

}  // namespace ostrel
