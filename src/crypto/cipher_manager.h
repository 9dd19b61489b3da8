#pragma once
// TCipherManager: the component through which the system encrypts texts. The calling order:
// set HashManager (its selected hash turns key texts into keys), set Algorithm ("DES Triple
// 24byte", a class name), InitKey, then EncryptText (MIME Base 64 text out) or DecryptText
// (MIME Base 64 text in, raw bytes out). Changing the algorithm after InitKey discards the key.
//
// Threads: a manager belongs to one thread.
#include <memory>
#include <string>
#include <string_view>

#include "crypto/cipher.h"
#include "crypto/hash_manager.h"

namespace ostrel {

class TCipherManager {
 public:
  TCipherManager();
  ~TCipherManager();
  TCipherManager(const TCipherManager&) = delete;
  TCipherManager& operator=(const TCipherManager&) = delete;

  // The hash manager whose selected hash keys the cipher, or none. The manager is told when
  // that hash manager is destroyed and then holds none.
  THashManager* HashManager() const { return hash_manager_; }
  void SetHashManager(THashManager* manager);

  TCipherMode Mode() const { return mode_; }
  // Also reaches the cipher object at once, when one exists.
  void SetMode(TCipherMode mode);

  // The title of the selected class ("DES Triple 24byte").
  std::string Algorithm();
  // Selects by class name or title; a text that finds nothing selects the default class.
  void SetAlgorithm(const std::string& name);
  // Kind, ", " when there is a kind, key bits, "bit Key" ("192bit Key").
  std::string Description();
  void SetDescription(const std::string&) {}  // accepted and ignored

  // The selected class, selecting the default class (TCipher_Blowfish) first when none is.
  TCipherClass SelectedCipher();
  // A different class destroys the cipher object and its key; none leaves no class selected.
  void SelectCipher(TCipherClass cls);
  // The cipher object, made unkeyed of SelectedCipher() on first use, in the manager's Mode.
  TCipher& CipherInstance();

  // Keys the cipher from key_text through the hash manager's selected hash (or the hash the
  // cipher object already has, without a hash manager).
  void InitKey(std::string_view key_text, const void* init_vector = nullptr);
  // One pass each: equal texts give equal results. An empty text gives an empty text at once.
  std::string EncryptText(std::string_view text);
  // Throws EStringFormat for a text that is not MIME Base 64.
  std::string DecryptText(std::string_view text);

  // The stored property "Cipher": the selected class's name, empty when none is selected;
  // loading selects the registered class of exactly that name, else keeps the selection.
  std::string StoredCipher() const;
  void LoadStoredCipher(const std::string& class_name);
  // The mode is stored with a window only when it differs from the published default, cmCBC.
  bool StoresMode() const { return mode_ != cmCBC; }

  const TProgressEvent& OnProgress() const { return on_progress_; }
  void SetOnProgress(TProgressEvent event) { on_progress_ = std::move(event); }

 private:
  void ReleaseHashManager();

  THashManager* hash_manager_ = nullptr;
  int hash_notification_ = 0;
  TCipherClass selected_ = nullptr;
  std::unique_ptr<TCipher> cipher_;
  TCipherMode mode_ = cmCTS;
  TProgressEvent on_progress_;
};

}  // namespace ostrel
