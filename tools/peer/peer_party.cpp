/*
 * Holds the receiving half of a conversation for one party: Await picks the next datagram that
 * matters, and OpenPlain or OpenSealed turns it into text. Failures of the packet layer become
 * PeerFailure, naming the party, message and sender.
 */
#include "peer_party.h"

#include <algorithm>
#include <cstdio>

#include "peer_keys.h"
#include "transport/packet.h"
#include "transport/sealed.h"

namespace ostrel::peer {

Party::Party(const std::string& name, const std::string& address, int port, bool verbose)
    : endpoint_(name, address, port, verbose), verbose_(verbose) {
  MakePeerKeyPair(public_key_, private_key_);
}

Incoming Party::Await(std::initializer_list<int> ids, Clock::time_point deadline, const std::string& waiting_for) {
  // Kept only for the waited time in the error text; the deadline is absolute, so datagrams passed
  // over do not lengthen the wait.
  const auto began = Clock::now();
  for (;;) {
    std::optional<Incoming> in;
    try {
      in = endpoint_.Receive(deadline);
    } catch (const Interrupted&) {
      throw Interrupted("interrupted: " + Name() + " was waiting for " + waiting_for);
    }
    if (!in) {
      throw NoAnswer("no answer in time: " + Name() + " waited " + SecondsText(Clock::now() - began) + " for " +
                     waiting_for);
    }
    // Error IDs are handed back even when not awaited; OpenSealed then raises them as Refused.
    if (IsErrorId(in->id) || std::find(ids.begin(), ids.end(), in->id) != ids.end()) return std::move(*in);
    if (verbose_) std::fprintf(stderr, "%s: passed over message %d, not awaited now\n", Name().c_str(), in->id);
  }
}

std::string Party::OpenPlain(const Incoming& in) const {
  try {
    return OpenPlainPacket(in.packet);
  } catch (const Exception& e) {
    throw PeerFailure(Name() + " could not open message " + std::to_string(in.id) + " from " + in.from + ": " +
                      e.what());
  }
}

std::string Party::OpenSealed(const Incoming& in, const std::string& session_key) const {
  std::string text;
  try {
    text = OpenSealedPacket(in.packet, session_key, public_key_, private_key_);
  } catch (const Exception& e) {
    throw PeerFailure(Name() + " could not open message " + std::to_string(in.id) + " from " + in.from + ": " +
                      e.what());
  }
  // An error ID is refused whatever its text says. A text shorter than three characters cannot
  // match "***" and is returned.
  if (IsErrorId(in.id) || text.compare(0, 3, "***") == 0) throw Refused(in.id, text);
  return text;
}

}  // namespace ostrel::peer
