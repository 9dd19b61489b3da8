#include "transport/sealed.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string_view>

#include "core/secret.h"
#include "crypto/cipher_manager.h"
#include "crypto/cipher_registry.h"
#include "crypto/hash_manager.h"
#include "crypto/hash_registry.h"
#include "crypto/string_format.h"
#include "platform/cp1250.h"
#include "rsa/rsa.h"
#include "transport/openings_ahead.h"
#include "transport/transport_detail.h"

namespace ostrel {
namespace {

using transport_detail::kHexFormat;
using transport_detail::OpeningRsa;
using transport_detail::SealingRsa;
const char kDigestAlgorithm[] = "Message Digest 5";
const char kCipherAlgorithm[] = "DES Triple 24byte";
// The hex text of one 512-bit RSA block in the RSA text encoding (86 characters).
constexpr std::size_t kDigestSectionLength = 2 * 86;

// The MD5 hash manager and the triple DES cipher manager that seal and open
// bodies; the cipher is keyed for each body, after the digest, so sealing can
// take its digest first, as the order of the body has it. Each class is looked
// up by name until it is found, then kept: the registries are filled at start
// and never change afterwards.
struct SealManagers {
  THashManager hash;
  TCipherManager cipher;
  bool in_use = false;
  bool keyed = false;  // the cipher holds a key (and so exists)

  SealManagers() {
    static std::atomic<THashClass> digest{nullptr};
    static std::atomic<TCipherClass> triple_des{nullptr};
    hash.SelectHash(Registered(digest, HashClassByName, kDigestAlgorithm));
    cipher.SetHashManager(&hash);
    cipher.SelectCipher(Registered(triple_des, CipherClassByName, kCipherAlgorithm));
  }
  template <class Class>
  static Class Registered(std::atomic<Class>& kept, Class (*by_name)(const std::string&),
                          const char* name) {
    Class cls = kept.load(std::memory_order_acquire);
    if (cls == nullptr) {
      cls = by_name(name);
      kept.store(cls, std::memory_order_release);
    }
    return cls;
  }
  void InitKey(std::string_view session_key) {
    cipher.CipherInstance();
    keyed = true;
    cipher.InitKey(session_key, nullptr);
  }
  // Leaves nothing of the last body: the key schedule, vectors and chain, what the key hash
  // keeps of the session key, the body's digest.
  void Wipe() noexcept {
    if (keyed) {
      TCipher& c = cipher.CipherInstance();  // made before keying: nothing is made here
      c.WipeState();
      try {
        THash& key_hash = c.KeyHash();  // made by the keying unless that failed
        Scrub(key_hash.DigestBytes(), static_cast<std::size_t>(key_hash.DigestLength()));
      } catch (...) {
        // No key hash could be made, so none holds anything.
      }
      keyed = false;
    }
    hash.WipeDigest();
  }
};

// The managers of one body: the thread's own, made once and wiped after every body (a body
// sealed while the thread's are in use, which nothing does today, gets a set of its own).
class SealingBody {
 public:
  SealingBody() {
    thread_local SealManagers kept;
    if (kept.in_use) {
      fresh_ = std::make_unique<SealManagers>();
      managers_ = fresh_.get();
    } else {
      managers_ = &kept;
    }
    managers_->in_use = true;
  }
  ~SealingBody() {
    managers_->Wipe();
    managers_->in_use = false;
  }
  SealingBody(const SealingBody&) = delete;
  SealingBody& operator=(const SealingBody&) = delete;
  SealManagers* operator->() { return managers_; }

 private:
  std::unique_ptr<SealManagers> fresh_;
  SealManagers* managers_;
};

// The content of the section whose length field is at Position, as ReadSection gives it,
// without a copy.
std::size_t LengthField(std::string_view text, std::size_t position) {
  const std::string field(position >= 1 && position <= text.size() ? text.substr(position - 1, 4)
                                                                   : std::string_view());
  return static_cast<std::size_t>(ParseHexField(field));
}

std::string_view SectionView(std::string_view text, std::size_t position) {
  const std::size_t length = LengthField(text, position);
  const std::size_t start = position - 1 + 4;
  if (start >= text.size()) return {};
  return std::string_view(text).substr(start, length);
}

// Content's length as four hex digits, then Content, appended to a body that holds secrets.
void AppendSecretSection(Secret& out, std::string_view content) {
  if (content.size() > 0xFFFF) {
    throw ETransportError("A section of " + std::to_string(content.size()) +
                          " characters does not fit its four-digit length field");
  }
  out += FormatHexField(static_cast<int>(content.size()), 4);
  out += content;
}

// Opens the payload of a sealed packet (the hex text of the encrypted body): the section of
// Holder whose length field is at Position.
void OpenSealedPayloadNow(std::string_view holder, std::size_t position,
                          std::string_view session_key, const RsaKey& public_key,
                          const RsaKey& private_key, std::string& text) {
  SealingBody seal;
  seal->InitKey(session_key);
  const std::string_view payload = SectionView(holder, position);
  std::string encrypted =
      FormatToBinary(payload.data(), static_cast<int>(payload.size()), kHexFormat);
  const Secret body(seal->cipher.DecryptText(encrypted));
  const Secret opened(SectionView(body.view(), 1));
  const std::size_t digest_at = 1 + 4 + LengthField(body.view(), 1);
  const std::string_view digest_hex = SectionView(body.view(), digest_at);
  std::string wrapped_digest =
      FormatToBinary(digest_hex.data(), static_cast<int>(digest_hex.size()), kHexFormat);
  std::unique_ptr<TRSA> fresh;
  const Secret received(transport_detail::PrivateDecrypt(OpeningRsa(public_key, private_key, fresh),
                                                         private_key.text, wrapped_digest));
  seal->hash.HashText(opened.view());
  if (received == seal->hash.DigestValue()) {
    text.assign(opened.view());
  } else {
    text = DigestMismatchText();
  }
}

// The opening of a sealed payload: taken from what was worked out ahead when that holds it,
// and recorded when this thread records (transport/openings_ahead.h).
void OpenSealedPayload(std::string_view holder, std::size_t position,
                       std::string_view session_key, const RsaKey& public_key,
                       const RsaKey& private_key, std::string& text) {
  Scrub(text);  // it may hold the previous message, whose buffer the result would free unscrubbed
  if (const OpeningsAhead* ahead = transport_detail::OpeningsInUse()) {
    if (const OpeningsAhead::Sealed* done =
            ahead->FindSealed(holder, position, session_key, public_key.text, private_key.text)) {
      if (done->error) std::rethrow_exception(done->error);
      text.assign(done->text.view());
      return;
    }
  }
  OpeningsAhead* record = transport_detail::OpeningsRecording();
  if (record == nullptr) {
    OpenSealedPayloadNow(holder, position, session_key, public_key, private_key, text);
    return;
  }
  try {
    OpenSealedPayloadNow(holder, position, session_key, public_key, private_key, text);
  } catch (...) {
    record->AddSealed(holder, position, session_key, public_key.text, private_key.text, {},
                      std::current_exception());
    throw;
  }
  record->AddSealed(holder, position, session_key, public_key.text, private_key.text, text, nullptr);
}

// As OpenSealedPayload, false where that throws. An outcome worked out ahead answers without
// raising its exception again: the key trials of a handling cost no unwinding.
bool TryOpenSealedPayload(std::string_view holder, std::size_t position, std::string_view session_key,
                          const RsaKey& public_key, const RsaKey& private_key, std::string& text) {
  if (const OpeningsAhead* ahead = transport_detail::OpeningsInUse()) {
    if (const OpeningsAhead::Sealed* done =
            ahead->FindSealed(holder, position, session_key, public_key.text, private_key.text)) {
      Scrub(text);
      if (done->error) return false;
      text.assign(done->text.view());
      return true;
    }
  }
  try {
    OpenSealedPayload(holder, position, session_key, public_key, private_key, text);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool TryOpenSealedPacket(const std::string& packet, std::string_view session_key, const RsaKey& public_key,
                         const RsaKey& private_key, std::string& text) {
  return TryOpenSealedPayload(packet, 3, session_key, public_key, private_key, text);
}

bool TryOpenSealedSection(std::string_view section, std::string_view session_key, const RsaKey& public_key,
                          const RsaKey& private_key, std::string& text) {
  return TryOpenSealedPayload(section, 1, session_key, public_key, private_key, text);
}

const std::string& DigestMismatchText() {
  static const std::string text =
      "*** Chyba: Message digest vypočtený a message digest ze zprávy není shodný !!!"_cp;
  return text;
}

std::size_t SealedPacketLength(std::size_t text_length) {
  return 6 + 8 * ((180 + text_length + 2) / 3);
}

std::string MakeSealedPacket(std::string_view text, int message_id, const RsaKey& public_key,
                             std::string_view session_key) {
  // Sized for the text and the one-block digest section, so it is never reallocated.
  Secret body;
  body.reserve(4 + text.size() + 4 + kDigestSectionLength);
  AppendSecretSection(body, text);
  SealingBody seal;
  seal->hash.HashText(text);
  std::unique_ptr<TRSA> fresh;
  std::string wrapped_digest = SealingRsa(public_key, fresh).PublicEncrypt(seal->hash.DigestValue());
  AppendSecretSection(body, BinaryToFormat(wrapped_digest, kHexFormat));
  seal->InitKey(session_key);
  std::string encrypted = seal->cipher.EncryptText(body.view());
  return MakePacket(message_id, BinaryToFormat(encrypted, kHexFormat));
}

void SendSealedPacket(const std::string& host, int port, std::string_view text, int message_id,
                      const RsaKey& public_key, std::string_view session_key,
                      DatagramSender& sender) {
  SendDatagram(host, port, MakeSealedPacket(text, message_id, public_key, session_key), sender);
}

void OpenSealedPacket(const std::string& packet, std::string_view session_key,
                      const RsaKey& public_key, const RsaKey& private_key,
                      std::string& text) {
  OpenSealedPayload(packet, 3, session_key, public_key, private_key, text);
}

std::string OpenSealedPacket(const std::string& packet, std::string_view session_key,
                             const RsaKey& public_key, const RsaKey& private_key) {
  std::string text;
  OpenSealedPacket(packet, session_key, public_key, private_key, text);
  return text;
}

void OpenTwoPartPacket(const std::string& packet, const RsaKey& public_key,
                       const RsaKey& private_key, std::string_view session_key,
                       std::string& first_section, std::string& text) {
  Scrub(first_section);
  Scrub(text);
  std::size_t first_length = static_cast<std::size_t>(ReadLengthField(packet, 3));
  first_section = packet.substr(std::min<std::size_t>(2, packet.size()), first_length + 4);
  std::size_t second_at = 3 + 4 + first_length;
  OpenSealedPayload(packet, second_at, session_key, public_key, private_key, text);
}

void OpenSealedSection(std::string_view section, std::string_view session_key,
                       const RsaKey& public_key, const RsaKey& private_key,
                       std::string& text) {
  OpenSealedPayload(section, 1, session_key, public_key, private_key, text);
}

std::string OpenSealedSection(std::string_view section, std::string_view session_key,
                              const RsaKey& public_key, const RsaKey& private_key) {
  std::string text;
  OpenSealedSection(section, session_key, public_key, private_key, text);
  return text;
}

}  // namespace ostrel
