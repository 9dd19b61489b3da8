#pragma once
// Private-key work done ahead. The RSA private operations of a datagram's opening (the
// wrapped session key, the wrapped digest of a sealed body) are the costly part of handling
// it; they can be worked out on other threads before the datagram's turn, and its handling
// takes them from there in place of doing them again.
//
// What was worked out ahead is found only by the same private key and the same input bytes,
// so a handling gets exactly the result it would have computed itself, whatever it opens
// with: a key that changed in the meantime, another section, another packet. What is not
// found is computed as before. Only results are kept: an operation that failed ahead fails
// again, in the same way, when the handling does it.
//
// Threads: RecordOpenings and UseOpeningsAhead act on the calling thread only (each thread has
// its own). An OpeningsAhead is filled on one thread and read on another once the filling has
// ended; the hand-over between them is the caller's (app/engine's).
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

  void Add(std::string_view private_key, std::string_view input, std::string_view output);
  // The output kept for Input under PrivateKey, or none.
  const Secret* Find(std::string_view private_key, std::string_view input) const;
  std::size_t Size() const { return items_.size(); }

 private:
  struct Item {
    Secret private_key;
    std::string input;
    Secret output;
  };
  std::vector<Item> items_;
};

// While one is alive, the private operations done on this thread are added to Into.
class RecordOpenings {
 public:
  explicit RecordOpenings(OpeningsAhead& into);
  ~RecordOpenings();
  RecordOpenings(const RecordOpenings&) = delete;
  RecordOpenings& operator=(const RecordOpenings&) = delete;

 private:
  OpeningsAhead* previous_;
};

// While one is alive, the private operations on this thread take their result from From
// where it holds one (From may be null: nothing is taken).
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
}  // namespace transport_detail

}  // namespace ostrel
