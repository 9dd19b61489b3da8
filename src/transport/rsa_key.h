#pragma once
// An RSA key text as the transport functions take it: the text, and where the holder of the
// text offers one, a slot for the RSA component decoded from it. The slot belongs to the
// holder, which keeps it exactly as long as the text and clears it (wiping the decoded
// numbers) whenever the text is written or goes; a key given without a slot is decoded for
// the call alone, as before.
//
// Threads: a slot is used by the thread that owns its text.
#include <memory>
#include <string>
#include <string_view>

#include "core/secret.h"
#include "rsa/rsa.h"

namespace ostrel {

class RsaKeySlot {
 public:
  RsaKeySlot() = default;
  RsaKeySlot(const RsaKeySlot&) = delete;
  RsaKeySlot& operator=(const RsaKeySlot&) = delete;

  // The component with Text loaded as a public key (or, with as_private, as a private key),
  // decoded on first use; a text that does not decode raises what TRSA raises and leaves the
  // slot empty. Text must be the holder's text, unchanged since the slot was last cleared.
  TRSA& Component(std::string_view text, bool as_private);

  // Drops the component; TRSA wipes its private numbers and text when destroyed.
  void Clear() { rsa_.reset(); }

  // The component held, or none (for tests).
  const TRSA* Held() const { return rsa_.get(); }

 private:
  std::unique_ptr<TRSA> rsa_;
  bool as_private_ = false;
};

// Made where a call takes it and gone when the call returns; it refers to the text (a public
// key's std::string, a private key's Secret, a literal) and slot, and copies neither.
class RsaKey {
 public:
  RsaKey(const std::string& key_text) : text(key_text) {}  // NOLINT: a bare text is a key
  RsaKey(const char* key_text) : text(key_text) {}  // NOLINT: so is a literal
  RsaKey(const Secret& key_text) : text(key_text.view()) {}  // NOLINT: so is a private key
  RsaKey(std::string_view key_text, RsaKeySlot& key_slot) : text(key_text), slot(&key_slot) {}
  RsaKey(const RsaKey&) = delete;
  RsaKey& operator=(const RsaKey&) = delete;

  const std::string_view text;
  RsaKeySlot* slot = nullptr;
};

}  // namespace ostrel
