/*
 * Opens a datagram before its handling for the sake of the private operations this performs, which
 * are recorded into the caller's store; the recovered texts are scrubbed or dropped. A packet that
 * wraps a session key gives that key to the strand, so the strand's later datagrams try it first.
 * Other packets are tried under the strand's keys, then under the request's, until one opens. The
 * key pairs' decoded components are kept per thread, while the strand is the caller's and passes
 * from one datagram to the next, so its datagrams must be opened one at a time and in order.
 */
#include "roles/open_ahead.h"

#include <list>
#include <memory>

#include "roles/messages.h"
#include "transport/packet.h"
#include "transport/sealed.h"
#include "transport/wrapped.h"

namespace ostrel {
namespace {

// The most session keys a strand remembers, and the most keys one datagram is tried under.
constexpr std::size_t kStrandKeys = 4;
constexpr std::size_t kMostTries = 512;

// Each thread keeps the decoded components of the last few key pairs it opened with, so a
// datagram does not pay for decoding the role's key.
class PairSlots {
 public:
  struct Slots {
    std::string public_key;
    Secret private_key;
    RsaKeySlot public_slot, private_slot;
  };
  Slots& Of(const OpenAheadPair& pair) {
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      // Both halves must match, so a replaced pair gets fresh slots and is not used with
      // components decoded from the old one.
      if ((*it)->public_key == pair.public_key && (*it)->private_key == pair.private_key) {
        kept_.splice(kept_.begin(), kept_, it);
        return *kept_.front();
      }
    }
    auto slots = std::make_unique<Slots>();
    slots->public_key = pair.public_key;
    slots->private_key = pair.private_key;
    kept_.push_front(std::move(slots));
    // The ninth pair drops the least recently used one. A reference handed out earlier stays good
    // until its pair is dropped that way.
    if (kept_.size() > 8) kept_.pop_back();
    return *kept_.front();
  }

 private:
  std::list<std::unique_ptr<Slots>> kept_;
};

PairSlots::Slots& SlotsOf(const OpenAheadPair& pair) {
  thread_local PairSlots slots;
  return slots.Of(pair);
}

template <class Open>
bool Opens(const OpenAheadPair& pair, Open&& open) {
  PairSlots::Slots& s = SlotsOf(pair);
  try {
    std::string text = open(RsaKey(s.public_key, s.public_slot), RsaKey(s.private_key.view(), s.private_slot));
    // A wrong key shows itself either as the mismatch text or as an exception; both count as not
    // opened, and the search goes on.
    const bool opened = text != DigestMismatchText();
    Scrub(text);
    return opened;
  } catch (...) {
    return false;
  }
}

// Tries Open under the strand's keys (with the first pair), then under Keys, until one opens.
template <class Open>
void TryKeys(const OpenAheadRequest& r, const std::deque<Secret>& learned, const std::vector<OpenAheadKey>& keys,
             Open&& open) {
  std::size_t tries = 0;
  for (const Secret& key : learned) {
    // The count runs on through both loops: with 4 learned keys, at most 508 of the request's are
    // tried.
    if (++tries > kMostTries) return;
    if (Opens(r.pairs.front(), [&](const RsaKey& pub, const RsaKey& priv) { return open(key.view(), pub, priv); })) {
      return;
    }
  }
  for (const OpenAheadKey& key : keys) {
    if (key.pair >= r.pairs.size() || ++tries > kMostTries) return;
    if (Opens(r.pairs[key.pair],
              [&](const RsaKey& pub, const RsaKey& priv) { return open(key.session_key.view(), pub, priv); })) {
      return;
    }
  }
}

}  // namespace

bool WrapsSessionKey(int id) {
  return id == kMsgCustomerSessionKey || id == kMsgMerchantSessionKey || id == kMsgBankSessionKey ||
         id == kMsgSettlementKey;
}

bool IsPlainPacket(int id) {
  return id == kMsgCustomerPublicKey || id == kMsgIssuerPublicKey || id == kMsgAcquirerPublicKey ||
         id == kMsgMerchantPublicKey || id == kMsgGatewayPublicKey || id == kMsgGatewayUrlRequest ||
         id == kMsgGatewayUrl;
}

void OpenAhead(const OpenAheadRequest& r, OpenAheadStrand& strand, OpeningsAhead& into) noexcept {
  if (r.pairs.empty()) return;
  try {
    RecordOpenings record(into);
    if (WrapsSessionKey(r.id)) {
      PairSlots::Slots& s = SlotsOf(r.pairs.front());
      Secret key(OpenWrappedPacket(r.packet, RsaKey(s.public_key, s.public_slot),
                                   RsaKey(s.private_key.view(), s.private_slot)));
      strand.keys.push_front(std::move(key));
      if (strand.keys.size() > kStrandKeys) strand.keys.pop_back();
      return;
    }
    if (r.id == kMsgTransferRequest) {
      std::string first;
      TryKeys(r, strand.keys, r.keys, [&](std::string_view key, const RsaKey& pub, const RsaKey& priv) {
        std::string text;
        OpenTwoPartPacket(r.packet, pub, priv, key, first, text);
        return text;
      });
      // Still empty when no try filled it, for instance with no keys to try. The section is then
      // cut from the packet itself: a length of 100 takes 104 bytes from offset 2. The min keeps
      // substr from throwing on a packet shorter than that.
      if (first.empty()) {
        const std::size_t length = static_cast<std::size_t>(ReadLengthField(r.packet, 3));
        first = r.packet.substr(std::min<std::size_t>(2, r.packet.size()), length + 4);
      }
      // The strand's keys are left out: they came from the datagram's sender, and this section is
      // the customer's.
      TryKeys(r, {}, r.section_keys, [&](std::string_view key, const RsaKey& pub, const RsaKey& priv) {
        return OpenSealedSection(first, key, pub, priv);
      });
      return;
    }
    TryKeys(r, strand.keys, r.keys, [&](std::string_view key, const RsaKey& pub, const RsaKey& priv) {
      return OpenSealedPacket(r.packet, key, pub, priv);
    });
  } catch (...) {
    // What was not worked out ahead is worked out by the handling, as it always is.
  }
}

}  // namespace ostrel
