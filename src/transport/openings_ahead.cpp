#include "transport/openings_ahead.h"

#include "rsa/rsa.h"

namespace ostrel {
namespace {

thread_local OpeningsAhead* recording = nullptr;
thread_local const OpeningsAhead* in_use = nullptr;

}  // namespace

void OpeningsAhead::Add(std::string_view private_key, std::string_view input, std::string_view output) {
  Item item{Secret(private_key), std::string(input), Secret(output)};
  items_.push_back(std::move(item));
}

const Secret* OpeningsAhead::Find(std::string_view private_key, std::string_view input) const {
  for (const Item& item : items_) {
    if (item.input == input && item.private_key.view() == private_key) return &item.output;
  }
  return nullptr;
}

RecordOpenings::RecordOpenings(OpeningsAhead& into) : previous_(recording) { recording = &into; }
RecordOpenings::~RecordOpenings() { recording = previous_; }

UseOpeningsAhead::UseOpeningsAhead(const OpeningsAhead* from) : previous_(in_use) { in_use = from; }
UseOpeningsAhead::~UseOpeningsAhead() { in_use = previous_; }

namespace transport_detail {

std::string PrivateDecrypt(TRSA& rsa, std::string_view private_key, const std::string& input) {
  if (in_use != nullptr) {
    if (const Secret* done = in_use->Find(private_key, input)) return std::string(done->view());
  }
  std::string output = rsa.PrivateDecrypt(input);
  if (recording != nullptr) recording->Add(private_key, input, output);
  return output;
}

}  // namespace transport_detail
}  // namespace ostrel
