#pragma once
// A party of the peer (the customer's wallet or the merchant's shop): its own fresh key
// pair, its listening endpoint, and the waiting for the bank's answers with their opening.
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "peer_endpoint.h"

namespace ostrel::peer {

// The message IDs the peer speaks; the catalogue is the bank's.
enum PeerMessage : int {
  kBalanceEnquiry = 1,
  kBalance = 2,
  kAmount = 3,
  kMerchantNotice = 9,
  kCustomerNotice = 10,
  kPaymentListing = 13,
  kPurchaseDone = 20,
  kCustomerError = 21,
  kMerchantError = 22,
  kIssuerError = 23,
  kAcquirerError = 24,
  kGatewayError = 25,
  kGatewayUrlRequest = 75,
  kGatewayUrl = 76,
  kTransferRequest = 79,
  kMerchantSessionKey = 88,
  kCustomerSessionKey = 89,
  kGatewayPublicKey = 95,
  kMerchantPublicKey = 96,
  kAcquirerPublicKey = 97,
  kIssuerPublicKey = 98,
  kCustomerPublicKey = 99,
};

inline bool IsErrorId(int id) { return id >= kCustomerError && id <= kGatewayError; }

// The bank refused: Text is its error text (code page 1250), Id the message that carried it.
class Refused : public std::runtime_error {
 public:
  Refused(int id, std::string text) : std::runtime_error("refused"), id_(id), text_(std::move(text)) {}
  int Id() const { return id_; }
  const std::string& Text() const { return text_; }

 private:
  int id_;
  std::string text_;
};

// Nothing came in time; the message says what the peer was waiting for.
class NoAnswer : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A datagram the peer cannot make sense of, or a local failure.
class PeerFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Party {
 public:
  // Binds the endpoint and makes a fresh 512-bit key pair.
  Party(const std::string& name, const std::string& address, int port, bool verbose);

  Endpoint& Socket() { return endpoint_; }
  const std::string& Name() const { return endpoint_.Name(); }
  const std::string& PublicKey() const { return public_key_; }
  const std::string& PrivateKey() const { return private_key_; }

  // Waits for a datagram with one of Ids at this endpoint; others are passed over. An error
  // ID (21 to 25) is always taken and raised as Refused. Throws NoAnswer after Deadline,
  // naming WaitingFor.
  Incoming Await(std::initializer_list<int> ids, Clock::time_point deadline, const std::string& waiting_for);

  // The text of a plain packet (a public key).
  std::string OpenPlain(const Incoming& in) const;

  // The text of a sealed answer under SessionKey, opened with this party's key pair. An error
  // text (it begins with "***", the digest mismatch text among them) or an error ID is raised
  // as Refused; a packet that does not open is a PeerFailure.
  std::string OpenSealed(const Incoming& in, const std::string& session_key) const;

 private:
  Endpoint endpoint_;
  std::string public_key_;
  std::string private_key_;
  bool verbose_;
};

}  // namespace ostrel::peer
