/*
 * Decodes a key text into an RSA component and reuses it while the role, public or private, stays
 * the same.
 */
#include "transport/rsa_key.h"

namespace ostrel {

TRSA& RsaKeySlot::Component(std::string_view text, bool as_private) {
  // Only the role is compared, not the text.
  if (rsa_ && as_private_ == as_private) return *rsa_;
  rsa_.reset();
  auto rsa = std::make_unique<TRSA>();
  rsa->SetKeyBits(kb0512);
  if (as_private) {
    rsa->SetPrivateKey(text);
  } else {
    rsa->SetPublicKey(text);
  }
  rsa_ = std::move(rsa);
  as_private_ = as_private;
  return *rsa_;
}

}  // namespace ostrel
