/*
 * Stores finished decryptions and finds them again by comparing all their inputs, scanning
 * linearly. Two thread-local pointers, set and restored by the scope classes, decide whether
 * PrivateDecrypt looks results up, records them, or does both. Sealed payloads have their own
 * list, which refers to its packets by index.
 */
#include "transport/openings_ahead.h"

#include "rsa/rsa.h"

namespace ostrel {
namespace {

thread_local OpeningsAhead* recording = nullptr;
thread_local const OpeningsAhead* in_use = nullptr;

}  // namespace

void OpeningsAhead::Add(std::string_view private_key, std::string_view input, std::string_view output) {
  items_.push_back(Item{Secret(private_key), std::string(input), Secret(output)});
}

// The pointer leads into items_, so a later Add may invalidate it; PrivateDecrypt copies the text
// at once.
const Secret* OpeningsAhead::Find(std::string_view private_key, std::string_view input) const {
  for (const Item& item : items_) {
    if (item.input == input && item.private_key.view() == private_key) return &item.output;
  }
  return nullptr;
}

void OpeningsAhead::AddSealed(std::string_view holder, std::size_t position, std::string_view session_key,
                              std::string_view public_key, std::string_view private_key, std::string_view text,
                              std::exception_ptr error) {
  // Each distinct holder is stored once: one packet tried under three session keys gives one
  // holders_ entry and three sealed_ entries with the same index.
  std::size_t index = 0;
  while (index < holders_.size() && holders_[index] != holder) ++index;
  if (index == holders_.size()) holders_.emplace_back(holder);
  sealed_.push_back(Sealed{index, position, Secret(session_key), Secret(private_key), std::string(public_key),
                           Secret(text), std::move(error)});
}

const OpeningsAhead::Sealed* OpeningsAhead::FindSealed(std::string_view holder, std::size_t position,
                                                       std::string_view session_key, std::string_view public_key,
                                                       std::string_view private_key) const {
  std::size_t index = 0;
  while (index < holders_.size() && holders_[index] != holder) ++index;
  // An unknown holder has no sealed entries, so the scan can be skipped.
  if (index == holders_.size()) return nullptr;
  for (const Sealed& s : sealed_) {
    if (s.holder == index && s.position == position && s.session_key.view() == session_key &&
        s.private_key.view() == private_key && s.public_key == public_key) {
      return &s;
    }
  }
  return nullptr;
}

// The old pointer is saved before it is replaced, so scopes may nest, provided they end in reverse
// order on the thread that began them.
RecordOpenings::RecordOpenings(OpeningsAhead& into) : previous_(recording) { recording = &into; }
RecordOpenings::~RecordOpenings() { recording = previous_; }

// A null From also hides an outer scope's openings until this one ends.
UseOpeningsAhead::UseOpeningsAhead(const OpeningsAhead* from) : previous_(in_use) { in_use = from; }
UseOpeningsAhead::~UseOpeningsAhead() { in_use = previous_; }

namespace transport_detail {

std::string PrivateDecrypt(TRSA& rsa, std::string_view private_key, const std::string& input) {
  if (in_use != nullptr) {
    if (const Secret* done = in_use->Find(private_key, input)) return std::string(done->view());
  }
  std::string output = rsa.PrivateDecrypt(input);
  // Reached only after a successful decryption: one that throws leaves no entry, and a result
  // found above is not recorded again.
  if (recording != nullptr) recording->Add(private_key, input, output);
  return output;
}

const OpeningsAhead* OpeningsInUse() { return in_use; }
OpeningsAhead* OpeningsRecording() { return recording; }

}  // namespace transport_detail
}  // namespace ostrel
