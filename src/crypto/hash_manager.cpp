/*
 * Keeps one selected hash class and the raw digest of the last text hashed with it. The class is
 * chosen late: a call that needs one selects the default if none is set. A change of selection
 * wipes the digest, so a stored digest belongs to the selected class.
 */
#include "crypto/hash_manager.h"

#include <algorithm>

#include "core/secret.h"
#include "crypto/class_registry.h"
#include "crypto/hash_registry.h"
#include "crypto/string_format.h"
#include "crypto/toolkit.h"

namespace ostrel {
namespace {

void ClearDigest(std::string& digest) {
  Scrub(digest);
}

}  // namespace

THashManager::THashManager() { StartCryptoToolkit(); }

THashManager::~THashManager() {
  ClearDigest(digest_value_);
  // The list is moved out first, so a callback that calls RemoveFreeNotification edits the emptied
  // member and not the list being walked.
  auto notifications = std::move(free_notifications_);
  for (auto& [id, notify] : notifications) {
    if (notify) notify();
  }
}

std::string THashManager::Algorithm() { return HashClassTitle(SelectedHash()); }

void THashManager::SetAlgorithm(const std::string& name) { SelectHash(HashClassByName(name)); }

std::string THashManager::Description() {
  THashClass cls = SelectedHash();
  std::string kind = EntryKind(HashClassEntryText(cls));
  // An entry without a kind also loses the comma: a 16-byte digest then gives "128bit Digestsize".
  std::string text = kind.empty() ? kind : kind + ", ";
  return text + std::to_string(cls->digest_length * 8) + "bit Digestsize";
}

void THashManager::HashText(std::string_view text) {
  // The new digest is complete before the old one is wiped, so a hash that throws leaves the old
  // value in place.
  std::string digest = SelectedHash()->DigestOfText(text, nullptr, 1);
  ClearDigest(digest_value_);
  digest_value_ = std::move(digest);
}

void THashManager::WipeDigest() { ClearDigest(digest_value_); }

std::string THashManager::DigestText(int format) const {
  if (digest_value_.empty()) return {};
  return BinaryToFormat(digest_value_, format);
}

int THashManager::DigestLength() { return SelectedHash()->digest_length; }

THashClass THashManager::SelectedHash() {
  if (selected_ == nullptr) SelectHash(DefaultHashClass());
  return selected_;
}

void THashManager::SelectHash(THashClass cls) {
  // Compared before none stands for the default: none is a change from any selected class.
  if (cls == selected_) return;
  // Passing none while the default is already selected still gets here, so it wipes the digest
  // although the class stays the same.
  selected_ = cls != nullptr ? cls : DefaultHashClass();
  ClearDigest(digest_value_);
}

std::string THashManager::StoredHash() const {
  return selected_ == nullptr ? std::string() : selected_->ClassName();
}

void THashManager::LoadStoredHash(const std::string& class_name) {
  for (const THashClassEntry& e : GetHashClasses()) {
    if (e.hash_class->ClassName() == class_name) {
      SelectHash(e.hash_class);
      return;
    }
  }
}

int THashManager::AddFreeNotification(std::function<void()> on_destroy) {
  int id = next_notification_id_++;
  free_notifications_.emplace_back(id, std::move(on_destroy));
  return id;
}

void THashManager::RemoveFreeNotification(int id) {
  std::erase_if(free_notifications_, [id](const auto& n) { return n.first == id; });
}

}  // namespace ostrel
