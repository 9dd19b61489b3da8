#pragma once
// Opening a datagram ahead of its turn: what it takes is copied out of the role state on the
// engine thread into a request (the packet, the role's own key pairs that may open it, the
// session keys it may be sealed under), and the request is opened on another thread, its
// private operations recorded (transport/openings_ahead.h). The handling then opens the
// datagram as always and finds the costly part done. A guess that was wrong (a key that
// changed, a sender that sealed under another) costs only the time spent on it.
//
// The datagrams of one sender are opened ahead in their order, on one strand: a wrapped
// session key (89, 88, 87, 85) opened there is tried first for the sealed messages after it,
// which reach the role before its handling has taken that key.
//
// Threads: MakeOpenAhead on the engine thread (it reads the role state); OpenAhead on any
// thread, with its strand's datagrams one at a time.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/secret.h"
#include "transport/openings_ahead.h"

namespace ostrel {

struct OpenAheadPair {
  std::string public_key;
  Secret private_key;
};

struct OpenAheadKey {
  Secret session_key;
  std::size_t pair = 0;  // the index in OpenAheadRequest::pairs of the pair it goes with
};

struct OpenAheadRequest {
  std::string packet;
  int id = 0;
  std::vector<OpenAheadPair> pairs;         // at least one: the first opens wrapped packets
  std::vector<OpenAheadKey> keys;           // the session keys it may be under, likeliest first
  std::vector<OpenAheadKey> section_keys;   // a transfer request's: the customer's section's
};

// What one sender's datagrams teach the ones after them: the session keys its wrapped keys
// gave, newest first.
struct OpenAheadStrand {
  std::deque<Secret> keys;
};

// Whether Id is a wrapped packet of a session key, and whether it is a plain packet (nothing
// to open).
bool WrapsSessionKey(int id);
bool IsPlainPacket(int id);

// Opens Request as its role will, recording the private operations into Into. Never throws.
void OpenAhead(const OpenAheadRequest& request, OpenAheadStrand& strand, OpeningsAhead& into) noexcept;

}  // namespace ostrel
