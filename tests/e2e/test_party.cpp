/*
 * Drives a wallet or shop over a real UDP socket, and on top of it a purchase played one message
 * at a time. TestParty reads datagrams through Poll, which records them in the history; Receive
 * adds a deadline and ReceiveId a filter by ID. Outgoing packets are built by the transport's
 * functions, which get the party itself as their sender. TestPurchase must run Introduce first,
 * since it sets the gateway key and both session keys that the later packets are sealed with and
 * AwaitOutcome opens replies with.
 */
#include "e2e/test_party.h"

#include <poll.h>

#include "transport/packet.h"
#include "transport/sealed.h"

namespace ostrel::e2e {

TestParty::TestParty(const std::string& address, int port, int key_index)
    : socket_(UdpSocket::Bind(address, port)), keys_(TestKeyPair(key_index)) {}

void TestParty::Send(const std::string& host, int port, const std::string& packet) {
  socket_.SendTo(host, port, packet);
}

// The datagram enters the history before any caller filters it, so those that ReceiveId or
// AwaitOutcome pass over can still be found there.
std::optional<Received> TestParty::Poll() {
  auto datagram = socket_.Receive();
  if (!datagram) return std::nullopt;
  Received in;
  in.packet = std::move(datagram->data);
  in.from = std::move(datagram->from_address);
  try {
    in.id = ReadMessageID(in.packet);
  } catch (const Exception&) {
    // A packet without a readable ID is still handed over, as -1, so a test can look at malformed
    // data too.
    in.id = -1;
  }
  history_.push_back(in);
  return in;
}

// Polls before it looks at the clock, so a timeout of 0 still takes a datagram that is already
// waiting.
std::optional<Received> TestParty::Receive(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto in = Poll()) return in;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{socket_.Fd(), POLLIN, 0};
    // The cast above drops the fraction: with 4.7 ms left it gives 4, and the added 1 makes the
    // wait 5, past the deadline. The result is not needed, as the loop polls the socket again
    // either way.
    poll(&fd, 1, static_cast<int>(left.count()) + 1);
  }
}

// One deadline covers the whole search, so passed-over datagrams do not extend it. Once it is
// past, Receive gets 0 and the loop ends when nothing is waiting.
std::optional<Received> TestParty::ReceiveId(int id, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto in = Receive(left.count() > 0 ? left : std::chrono::milliseconds(0));
    if (!in) return std::nullopt;
    if (in->id == id) return in;
  }
}

std::string TestParty::Open(const Received& in, const std::string& session_key) const {
  return OpenSealedPacket(in.packet, session_key, keys_.public_key, keys_.private_key);
}

void TestParty::SendPlain(const std::string& host, int port, const std::string& text, int id) {
  SendPlainPacket(host, port, text, id, *this);
}

void TestParty::SendWrapped(const std::string& host, int port, const std::string& text,
                            const std::string& public_key, int id) {
  SendWrappedPacket(text, public_key, host, port, id, *this);
}

// The session key that the proof is about also seals the packet carrying it. A time of 0 stands
// for now, so a proof dated 0 cannot be made here.
void TestParty::SendKeyProof(const std::string& host, int port, const std::string& session_key,
                             const std::string& bank_key, char recipient, KeyUse use,
                             std::int64_t unix_ms) {
  if (unix_ms == 0) {
    unix_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  }
  const std::string proof =
      MakeKeyProofText(session_key, recipient, unix_ms, use, keys_.public_key, keys_.private_key);
  SendSealed(host, port, proof, 86, bank_key, session_key);
}

void TestParty::SendSealed(const std::string& host, int port, const std::string& text, int id,
                           const std::string& public_key, const std::string& session_key) {
  SendSealedPacket(host, port, text, id, public_key, session_key, *this);
}

}  // namespace ostrel::e2e

namespace ostrel::e2e {

TestPurchase::TestPurchase(const BankServer& server, TestParty& wallet, TestParty& shop)
    : server_(server), wallet_(wallet), shop_(shop) {}

// After a false return, what was set before the missing 95 stays: if only the shop's is missing,
// the gateway key and customer session are already new.
bool TestPurchase::Introduce(const std::string& customer_session, const std::string& merchant_session,
                             std::chrono::milliseconds timeout) {
  const auto& s = server_.Setup();
  const int port = s.ports.gateway;
  wallet_.SendPlain(s.gateway_address, port, wallet_.PublicKey(), 99);
  auto key = wallet_.ReceiveId(95, timeout);
  if (!key) return false;
  gateway_key_ = OpenPlainPacket(key->packet);
  customer_session_ = customer_session.empty() ? std::string(MakeSessionKey(24).view()) : customer_session;
  wallet_.SendWrapped(s.gateway_address, port, customer_session_, gateway_key_, 89);

  shop_.SendPlain(s.gateway_address, port, shop_.PublicKey(), 96);
  key = shop_.ReceiveId(95, timeout);
  if (!key) return false;
  merchant_session_ = merchant_session.empty() ? std::string(MakeSessionKey(24).view()) : merchant_session;
  // Wrapped with the key from the shop's own 95; later packets of both parties use the one the
  // wallet got.
  shop_.SendWrapped(s.gateway_address, port, merchant_session_, OpenPlainPacket(key->packet), 88);
  return true;
}

void TestPurchase::SendTransferRequest(const std::string& customer_hash, const std::string& merchant_hash) {
  // Each section is a whole sealed 79 without its first two characters, the ID in hex. One "4F" (4
  // * 16 + 15 = 79) then heads both sections together.
  const std::string customer_section = MakeSealedPacket(customer_hash, 79, gateway_key_, customer_session_).substr(2);
  const std::string merchant_section = MakeSealedPacket(merchant_hash, 79, gateway_key_, merchant_session_).substr(2);
  packet_79_ = "4F" + customer_section + merchant_section;
  Resend(packet_79_);
}

void TestPurchase::SendAmount(const std::string& amount) {
  packet_3_ = MakeSealedPacket(amount, 3, gateway_key_, merchant_session_);
  Resend(packet_3_);
}

void TestPurchase::Resend(const std::string& packet) {
  shop_.Send(server_.Setup().gateway_address, server_.Setup().ports.gateway, packet);
}

std::optional<std::pair<int, std::string>> TestPurchase::AwaitOutcome(TestParty& party,
                                                                     std::chrono::milliseconds timeout) {
  // Told apart by object, not by key or address: any party other than the shop is read with the
  // customer's session key.
  const bool at_shop = &party == &shop_;
  const std::string& session = at_shop ? merchant_session_ : customer_session_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto in = party.Receive(left.count() > 0 ? left : std::chrono::milliseconds(0));
    if (!in) return std::nullopt;
    // A later notice for the same side replaces the earlier one.
    if (in->id == 9 || in->id == 10) {
      (at_shop ? merchant_notice_ : customer_notice_) = party.Open(*in, session);
      continue;
    }
    if (in->id == 20 || (in->id >= 21 && in->id <= 25)) return std::make_pair(in->id, party.Open(*in, session));
  }
}

}  // namespace ostrel::e2e
