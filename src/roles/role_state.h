#pragma once
// The role state: the one set of values that the Issuer, the Acquirer and the Payment gateway
// of this process share while a purchase runs. Nothing of it is kept per peer; a new purchase
// overwrites the values of the previous one.
//
// Threads: the engine thread only. The window reads what it shows through the engine.
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "core/thread_owner.h"
#include "platform/db_datetime.h"
#include "roles/bank_keyring.h"
#include "transport/rsa_key.h"

namespace ostrel {

// Overwrites a text's characters before its memory is given back: keys and key texts.
inline void WipeText(std::string& text) {
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
}

// A value that counts its writes, so the end-of-purchase clearing can tell an item written
// since the purchase ended (it belongs to a new conversation) from one left over. Old text
// contents are wiped on every write: most of these items are keys. An item of the role state
// checks, in the sanitizer builds, that it is read and written on the thread holding it.
template <class T>
class Tracked {
 public:
  Tracked() = default;
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;
  ~Tracked() { Wipe(); }

  Tracked& operator=(T value) {
    owner_.Check();
    Wipe();
    value_ = std::move(value);
    ++writes_;
    return *this;
  }

  const T& Get() const { return (owner_.Check(), value_); }
  operator const T&() const { return Get(); }
  const T* operator->() const { return &Get(); }
  std::uint64_t Writes() const { return (owner_.Check(), writes_); }

  // The text as a key for the transport, with the RSA component decoded from it on first use:
  // it lives exactly as long as this value and is wiped with it.
  operator RsaKey() const
    requires std::is_same_v<T, std::string>
  {
    return RsaKey(Get(), decoded_);
  }

  friend bool operator==(const Tracked& a, const T& b) { return a.Get() == b; }

 private:
  void Wipe() {
    if constexpr (std::is_same_v<T, std::string>) {
      WipeText(value_);
      decoded_.Clear();
    }
  }

  T value_{};
  mutable RsaKeySlot decoded_;
  std::uint64_t writes_ = 0;
  [[no_unique_address]] ThreadOwnerLink owner_{this};
};

struct RoleState : OwnedByOneThread<RoleState, "the role state"> {
  // Host addresses of the three roles, copied from the address settings on every datagram.
  Tracked<std::string> IssuerAddress;
  Tracked<std::string> AcquirerAddress;
  Tracked<std::string> GatewayAddress;
  // Sender addresses of the wallet and the shop.
  Tracked<std::string> CustomerAddress;
  Tracked<std::string> MerchantAddress;
  // The roles' key pairs; a public key may be replaced by one received from another role.
  Tracked<std::string> IssuerPublicKey;
  Tracked<std::string> IssuerPrivateKey;
  Tracked<std::string> AcquirerPublicKey;
  Tracked<std::string> AcquirerPrivateKey;
  Tracked<std::string> GatewayPublicKey;
  Tracked<std::string> GatewayPrivateKey;
  // Each role's own copy of its partners' public keys: the partner's key from the settings,
  // or, for a partner that follows the document and has none set there, the one its key
  // packet brought. A key packet never changes what this process's own roles announce.
  Tracked<std::string> GatewayKeyAtIssuer;
  Tracked<std::string> GatewayKeyAtAcquirer;
  Tracked<std::string> IssuerKeyAtGateway;
  Tracked<std::string> AcquirerKeyAtGateway;
  // The keys each bank holds from its gateway beside the conversation's session key.
  BankKeyring IssuerKeyring;
  BankKeyring AcquirerKeyring;
  // The peers' public keys.
  Tracked<std::string> CustomerPublicKey;
  Tracked<std::string> MerchantPublicKey;
  // Session keys of the conversations.
  Tracked<std::string> CustomerSessionKey;
  Tracked<std::string> MerchantSessionKey;
  Tracked<std::string> AcquirerSessionKey;
  Tracked<std::string> IssuerSessionKey;
  // The purchase under way.
  Tracked<std::string> CustomerHash;
  Tracked<std::string> MerchantHash;
  Tracked<std::string> CustomerAccountNumber;
  Tracked<std::string> MerchantAccountNumber;
  Tracked<std::int32_t> PaymentAmount;
  Tracked<LocalDateTime> PaymentDate;
  Tracked<LocalDateTime> PaymentTime;
  // Record editors: a new record is being entered. The editors keep their flags here.
  bool CustomerInsertPending = false;
  bool MerchantInsertPending = false;
  // The role has finished its part of the purchase.
  Tracked<bool> IssuerDone;
  Tracked<bool> AcquirerDone;
  Tracked<bool> GatewayDone;
};

// The items cleared when all three roles have ended a purchase, in the order they are cleared.
template <class F>
void ForEachPurchaseItem(RoleState& s, F&& f) {
  f(s.CustomerSessionKey);
  f(s.AcquirerSessionKey);
  f(s.MerchantSessionKey);
  f(s.IssuerSessionKey);
  f(s.CustomerPublicKey);
  f(s.MerchantPublicKey);
  f(s.CustomerHash);
  f(s.MerchantHash);
}

}  // namespace ostrel
