#pragma once
// A wallet or shop that the test drives step by step through the transport, for the cases
// the peer has no reason to produce: crafted, repeated and malformed datagrams, a session key
// kept past the end of a purchase, a sender of its own choosing.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/bank_server.h"
#include "platform/udp_socket.h"
#include "transport/datagram_sender.h"
#include "transport/key_proof.h"

namespace ostrel::e2e {

struct Received {
  int id = -1;
  std::string packet;
  std::string from;
};

class TestParty : public DatagramSender {
 public:
  // Binds Address:Port and takes test key pair KeyIndex as its own.
  TestParty(const std::string& address, int port, int key_index);

  void Send(const std::string& host, int port, const std::string& packet) override;

  // The next datagram within Timeout.
  std::optional<Received> Receive(std::chrono::milliseconds timeout = kWait);
  // Waits for a datagram with ID; others are passed over. Nothing after Timeout.
  std::optional<Received> ReceiveId(int id, std::chrono::milliseconds timeout = kWait);
  // Whatever is waiting now, without waiting.
  std::optional<Received> Poll();
  // Every datagram received so far, in order of arrival.
  const std::vector<Received>& History() const { return history_; }
  // Forgets them: a party that runs for long keeps no more than its last conversation's.
  void ClearHistory() { history_.clear(); }

  const std::string& PublicKey() const { return keys_.public_key; }
  const std::string& PrivateKey() const { return keys_.private_key; }
  std::string Open(const Received& in, const std::string& session_key) const;

  // Plain packet Text as ID to Host:Port; and the other carriages alike.
  void SendPlain(const std::string& host, int port, const std::string& text, int id);
  void SendWrapped(const std::string& host, int port, const std::string& text, const std::string& public_key,
                   int id);
  void SendSealed(const std::string& host, int port, const std::string& text, int id,
                  const std::string& public_key, const std::string& session_key);
  // The gateway's proof of SessionKey (86) for the bank at Host:Port ('I' or 'A'), signed with
  // this party's key pair, made UnixMs (now when 0).
  void SendKeyProof(const std::string& host, int port, const std::string& session_key,
                    const std::string& bank_key, char recipient, KeyUse use = KeyUse::kConversation,
                    std::int64_t unix_ms = 0);

 private:
  UdpSocket socket_;
  KeyPairText keys_;
  std::vector<Received> history_;
};

}  // namespace ostrel::e2e

namespace ostrel::e2e {

// A purchase that the test carries out message by message as the wallet and the shop, with
// the session keys and the packets kept, so a step can be repeated, changed or left out.
class TestPurchase {
 public:
  // Wallet and Shop must listen at the server's wallet and shop ports.
  TestPurchase(const BankServer& server, TestParty& wallet, TestParty& shop);

  // 99, 95 and 89 for the wallet, then 96, 95 and 88 for the shop. False when a 95 does not
  // come within Timeout. Fresh session keys unless given (a wallet or shop that keeps its key).
  bool Introduce(const std::string& customer_session = "", const std::string& merchant_session = "",
                 std::chrono::milliseconds timeout = kWait);
  // The two-part 79 of the two HASH codes; the customer's section is sealed by the wallet.
  void SendTransferRequest(const std::string& customer_hash, const std::string& merchant_hash);
  // The amount (3), sent as written.
  void SendAmount(const std::string& amount);
  // Sends Packet again as it was (a datagram that came twice).
  void Resend(const std::string& packet);

  // Waits at Party for a 20 or an error notice (21 to 25); the ID and opened text, or
  // nothing after Timeout. Notices 9 and 10 are kept on the way.
  std::optional<std::pair<int, std::string>> AwaitOutcome(TestParty& party, std::chrono::milliseconds timeout = kWait);

  const std::string& GatewayKey() const { return gateway_key_; }
  const std::string& CustomerSession() const { return customer_session_; }
  const std::string& MerchantSession() const { return merchant_session_; }
  const std::string& TransferRequest() const { return packet_79_; }
  const std::string& AmountPacket() const { return packet_3_; }
  const std::string& Notice(TestParty& party) const { return &party == &shop_ ? merchant_notice_ : customer_notice_; }

 private:
  const BankServer& server_;
  TestParty& wallet_;
  TestParty& shop_;
  std::string gateway_key_, customer_session_, merchant_session_;
  std::string packet_79_, packet_3_;
  std::string merchant_notice_, customer_notice_;
};

}  // namespace ostrel::e2e
