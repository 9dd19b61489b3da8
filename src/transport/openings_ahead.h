#pragma once
// Opening work done ahead. The openings of a datagram (the RSA private operation of a wrapped
// session key; the triple DES and the wrapped digest of a sealed body, tried under one session
// key after another where the sender is known only by the key that opens its message) are
// the costly part of handling it; they can be worked out on other threads before the
// datagram's turn, and its handling takes them from there in place of doing them again.
//
// What was worked out ahead is found only by exactly the same inputs (the private and public
// key, the packet's bytes, the session key), so a handling gets exactly the outcome it would
// have come to itself, whatever it opens with: a key that changed in the meantime, another
// section, another packet. An opening that failed ahead fails again with the very same
// exception. What is not found is worked out as before.
//
// Threads: RecordOpenings and UseOpeningsAhead act on the calling thread only (each thread has
// its own). An OpeningsAhead is filled on one thread and read on another once the filling has
// ended; the hand-over between them is the caller's (app/engine's).
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "core/secret.h"

namespace ostrel {

class TRSA;

class OpeningsAhead {
 public:
  OpeningsAhead() = default;
  OpeningsAhead(const OpeningsAhead&) = delete;
  OpeningsAhead& operator=(const OpeningsAhead&) = delete;

  // A private operation: Output for Input under PrivateKey.
  void Add(std::string_view private_key, std::string_view input, std::string_view output);
  const Secret* Find(std::string_view private_key, std::string_view input) const;

  // A sealed payload: the section at Position of Holder, opened under SessionKey with the pair,
  // gave Text, or failed with Error (then Text is empty).
  struct Sealed {
    std::size_t holder = 0;  // index into holders_
    std::size_t position = 0;
    Secret session_key, private_key;
    std::string public_key;
    Secret text;
    std::exception_ptr error;
  };
  void AddSealed(std::string_view holder, std::size_t position, std::string_view session_key,
                 std::string_view public_key, std::string_view private_key, std::string_view text,
                 std::exception_ptr error);
  const Sealed* FindSealed(std::string_view holder, std::size_t position, std::string_view session_key,
                           std::string_view public_key, std::string_view private_key) const;

  std::size_t Size() const { return items_.size() + sealed_.size(); }

 private:
  struct Item {
    Secret private_key;
    std::string input;
    Secret output;
  };
  std::vector<Item> items_;
  std::vector<std::string> holders_;  // the distinct packets and sections the sealed ones opened
  std::vector<Sealed> sealed_;
};

// While one is alive, the openings done on this thread are added to Into.
class RecordOpenings {
 public:
  explicit RecordOpenings(OpeningsAhead& into);
  ~RecordOpenings();
  RecordOpenings(const RecordOpenings&) = delete;
  RecordOpenings& operator=(const RecordOpenings&) = delete;

 private:
  OpeningsAhead* previous_;
};

// While one is alive, the openings on this thread take their outcome from From where it holds
// one (From may be null: nothing is taken).
class UseOpeningsAhead {
 public:
  explicit UseOpeningsAhead(const OpeningsAhead* from);
  ~UseOpeningsAhead();
  UseOpeningsAhead(const UseOpeningsAhead&) = delete;
  UseOpeningsAhead& operator=(const UseOpeningsAhead&) = delete;

 private:
  const OpeningsAhead* previous_;
};

namespace transport_detail {
// Rsa's private decryption of Input (Rsa holds PrivateKey): taken from the openings in use on
// this thread when they hold it, else computed (and recorded when this thread records).
std::string PrivateDecrypt(TRSA& rsa, std::string_view private_key, const std::string& input);

// The openings in use on this thread and those it records into (null when none).
const OpeningsAhead* OpeningsInUse();
OpeningsAhead* OpeningsRecording();
}  // namespace transport_detail

}  // namespace ostrel
