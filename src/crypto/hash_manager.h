#pragma once
// THashManager: the component through which the system hashes texts. Set Algorithm ("Message
// Digest 5", "Secure Hash Algorithm", a class name), HashText, then read DigestValue (raw
// bytes) or DigestText(format).
//
// Threads: a manager belongs to one thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "crypto/hash.h"

namespace ostrel {

using TProgressEvent =
    std::function<void(const void* sender, std::int64_t current, std::int64_t maximal)>;

class THashManager {
 public:
  THashManager();
  ~THashManager();
  THashManager(const THashManager&) = delete;
  THashManager& operator=(const THashManager&) = delete;

  // The title of the selected class ("Message Digest 5").
  std::string Algorithm();
  // Selects by name or description; a text that finds nothing selects the default class.
  void SetAlgorithm(const std::string& name);
  // Kind, ", ", digest bits, "bit Digestsize" ("Hash, 128bit Digestsize").
  std::string Description();
  void SetDescription(const std::string&) {}  // accepted and ignored

  void HashText(std::string_view text);
  // Raw digest of the last HashText; empty before it and after each change of class.
  const std::string& DigestValue() const { return digest_value_; }
  // Wipes the digest of the last HashText and drops it.
  void WipeDigest();
  std::string DigestText(int format) const;
  int DigestLength();

  // The selected class, selecting the default class first when none is.
  THashClass SelectedHash();
  // None stands for the default class.
  void SelectHash(THashClass cls);

  // The stored property "Hash": the selected class's name, empty when none is selected;
  // reading selects the registered class of exactly that name, else keeps the selection.
  std::string StoredHash() const;
  void LoadStoredHash(const std::string& class_name);

  const TProgressEvent& OnProgress() const { return on_progress_; }
  void SetOnProgress(TProgressEvent event) { on_progress_ = std::move(event); }

  // Tells a holder (a cipher manager) when this manager goes; returns an id for removal.
  int AddFreeNotification(std::function<void()> on_destroy);
  void RemoveFreeNotification(int id);

 private:
  THashClass selected_ = nullptr;
  std::string digest_value_;
  TProgressEvent on_progress_;
  std::vector<std::pair<int, std::function<void()>>> free_notifications_;
  int next_notification_id_ = 1;
};

}  // namespace ostrel
