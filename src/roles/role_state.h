#pragma once
// The role state: the values that the Issuer, the Acquirer and the Payment gateway of this
// process share: the roles' addresses and keys, the banks' keyrings, the record editors'
// flags. Nothing of a peer or of a purchase is kept here: the roles keep a conversation per
// wallet and per shop (roles/conversations.h), the gateway its purchases.
//
// Threads: the engine thread only. The window reads what it shows through the engine.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/secret.h"
#include "core/thread_owner.h"
#include "platform/db_datetime.h"
#include "roles/bank_keyring.h"
#include "transport/rsa_key.h"

namespace ostrel {

template <class T>
inline constexpr bool kIsText = std::is_same_v<T, std::string> || std::is_same_v<T, Secret>;

// A value that counts its writes, so the end-of-purchase clearing can tell an item written
// since the purchase ended (it belongs to a new conversation) from one left over. The keys,
// key texts and HASH codes among them are Secrets, which scrub what they held on every write
// and when they go. An item of the role state checks, in the sanitizer builds, that it is read
// and written on the thread holding it.
template <class T>
class Tracked {
 public:
  Tracked() = default;
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;
  ~Tracked() { Forget(); }

  Tracked& operator=(T value) {
    owner_.Check();
    Forget();
    value_ = std::move(value);
    ++writes_;
    return *this;
  }
  // A secret given as a text: copied in, or, for a text handed over whole (a session key just
  // unwrapped or made), taken and the text's buffer scrubbed.
  Tracked& operator=(const std::string& text)
    requires std::is_same_v<T, Secret>
  {
    return *this = Secret(text);
  }
  Tracked& operator=(const char* text)
    requires std::is_same_v<T, Secret>
  {
    return *this = Secret(text);
  }
  Tracked& operator=(std::string&& text)
    requires std::is_same_v<T, Secret>
  {
    return *this = Secret(std::move(text));
  }

  const T& Get() const { return (owner_.Check(), value_); }
  operator const T&() const { return Get(); }
  const T* operator->() const { return &Get(); }
  std::uint64_t Writes() const { return (owner_.Check(), writes_); }

  // The text's bytes, lent for a call.
  operator std::string_view() const
    requires kIsText<T>
  {
    const T& value = Get();
    return std::string_view(value.data(), value.size());
  }

  // The text as a key for the transport, with the RSA component decoded from it on first use:
  // it lives exactly as long as this value and is scrubbed with it.
  operator RsaKey() const
    requires kIsText<T>
  {
    const T& value = Get();
    return RsaKey(std::string_view(value.data(), value.size()), decoded_);
  }

  friend bool operator==(const Tracked& a, const T& b) { return a.Get() == b; }

  // Lets the decoded RSA component go (the text stays): a key used now and then, such as a
  // peer's, decodes again when next used rather than holding the component meanwhile.
  void DropDecoded()
    requires kIsText<T>
  {
    owner_.Check();
    decoded_.Clear();
  }

 private:
  // A text's decoded component goes with it; a Secret scrubs its own bytes on assignment.
  void Forget() {
    if constexpr (kIsText<T>) decoded_.Clear();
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
  // The roles' key pairs; a public key may be replaced by one received from another role.
  Tracked<std::string> IssuerPublicKey;
  Tracked<Secret> IssuerPrivateKey;
  Tracked<std::string> AcquirerPublicKey;
  Tracked<Secret> AcquirerPrivateKey;
  Tracked<std::string> GatewayPublicKey;
  Tracked<Secret> GatewayPrivateKey;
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
  // The purchase under way, as the window shows it.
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

}  // namespace ostrel
