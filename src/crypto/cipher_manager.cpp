#include "crypto/cipher_manager.h"

#include "crypto/cipher_registry.h"
#include "crypto/class_registry.h"
#include "crypto/toolkit.h"

namespace ostrel {

TCipherManager::TCipherManager() { StartCryptoToolkit(); }

TCipherManager::~TCipherManager() {
  // The notification captures this object, so it must be withdrawn before the object goes away.
  ReleaseHashManager();
  cipher_.reset();
}

void TCipherManager::ReleaseHashManager() {
  if (hash_manager_ != nullptr) hash_manager_->RemoveFreeNotification(hash_notification_);
  hash_manager_ = nullptr;
  hash_notification_ = 0;
}

void TCipherManager::SetHashManager(THashManager* manager) {
  if (manager == hash_manager_) return;
  ReleaseHashManager();
  hash_manager_ = manager;
  if (manager != nullptr) {
    hash_notification_ = manager->AddFreeNotification([this] {
      // Run when the hash manager goes first: forgetting the pointer keeps ReleaseHashManager from
      // calling into it.
      hash_manager_ = nullptr;
      hash_notification_ = 0;
    });
  }
}

void TCipherManager::SetMode(TCipherMode mode) {
  mode_ = mode;
  if (cipher_) cipher_->SetMode(mode);
}

std::string TCipherManager::Algorithm() { return CipherClassTitle(SelectedCipher()); }

void TCipherManager::SetAlgorithm(const std::string& name) {
  SelectCipher(CipherClassByName(name));
}

std::string TCipherManager::Description() {
  TCipherClass cls = SelectedCipher();
  std::string kind = EntryKind(CipherClassEntryText(cls));
  std::string text = kind.empty() ? kind : kind + ", ";
  // The key length is given in bits: 56 bytes read "448bit Key".
  return text + std::to_string(cls->key_length * 8) + "bit Key";
}

TCipherClass TCipherManager::SelectedCipher() {
  if (selected_ == nullptr) SelectCipher(DefaultCipherClass());
  return selected_;
}

void TCipherManager::SelectCipher(TCipherClass cls) {
  // Reselecting the current class keeps the keyed object. Null clears the choice, and
  // SelectedCipher() then takes the default.
  if (cls != nullptr && cls == selected_) return;
  cipher_.reset();
  selected_ = cls;
}

TCipher& TCipherManager::CipherInstance() {
  if (!cipher_) {
    cipher_ = SelectedCipher()->Create();
    // A mode set before the object existed is applied now.
    cipher_->SetMode(mode_);
  }
  return *cipher_;
}

void TCipherManager::InitKey(std::string_view key_text, const void* init_vector) {
  if (hash_manager_ != nullptr) CipherInstance().SetKeyHashClass(hash_manager_->SelectedHash());
  CipherInstance().InitKey(key_text, init_vector);
}

std::string TCipherManager::EncryptText(std::string_view text) {
  if (text.empty()) return {};
  return CipherInstance().ProcessText(text, ActEncrypt, -1);
}

std::string TCipherManager::DecryptText(std::string_view text) {
  if (text.empty()) return {};
  return CipherInstance().ProcessText(text, ActDecrypt, -1);
}

std::string TCipherManager::StoredCipher() const {
  return selected_ == nullptr ? std::string() : selected_->ClassName();
}

// A name that matches no registered class leaves the selection as it was.
void TCipherManager::LoadStoredCipher(const std::string& class_name) {
  for (const TCipherClassEntry& e : GetCipherClasses()) {
    if (e.cipher_class->ClassName() == class_name) {
      SelectCipher(e.cipher_class);
      return;
    }
  }
}

}  // namespace ostrel
