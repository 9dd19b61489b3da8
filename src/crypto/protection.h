#pragma once
// The protection base shared by hashes and block ciphers: one coding action applied to a
// buffer, a stream, a file or a text, optionally passed on through a chained protection.
//
// Threads: a protection object belongs to the thread that uses it; nothing here is locked.
// The progress hook is process-wide and is meant to be installed once, before any pass.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace ostrel {

// What one coding pass does to its data. The values are fixed: sets of actions are bit sets.
enum CodingAction : int {
  ActEncrypt = 0,
  ActDecrypt = 1,
  ActScramble = 2,
  ActCalc = 3,
  ActWipe = 4,
};

// A set of coding actions, bit n standing for action n (bits 0 to 7 are representable).
class TCodingActions {
 public:
  constexpr TCodingActions() = default;
  constexpr explicit TCodingActions(std::uint8_t bits) : bits_(bits) {}
  constexpr TCodingActions(std::initializer_list<CodingAction> actions) {
    for (CodingAction a : actions) Include(a);
  }
  static constexpr TCodingActions All() {
    return TCodingActions({ActEncrypt, ActDecrypt, ActScramble, ActCalc, ActWipe});
  }
  constexpr bool Contains(CodingAction a) const {
    return a >= 0 && a < 8 && (bits_ >> a) & 1u;
  }
  constexpr void Include(CodingAction a) {
    if (a >= 0 && a < 8) bits_ = static_cast<std::uint8_t>(bits_ | (1u << a));
  }
  constexpr void Exclude(CodingAction a) {
    if (a >= 0 && a < 8) bits_ = static_cast<std::uint8_t>(bits_ & ~(1u << a));
  }
  constexpr std::uint8_t Bits() const { return bits_; }
  constexpr bool operator==(const TCodingActions&) const = default;

 private:
  std::uint8_t bits_ = 0;
};

class EProtection : public Exception {
 public:
  using Exception::Exception;
};

// A seekable byte stream: what ProcessStream reads from and writes to.
class TStream {
 public:
  virtual ~TStream() = default;
  virtual std::int64_t Size() const = 0;
  virtual std::int64_t Position() const = 0;
  virtual void SetPosition(std::int64_t position) = 0;
  // Returns how many bytes were read (0 at the end).
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  // Writes all count bytes at the position (growing the stream) or throws.
  virtual void Write(const void* buffer, std::int64_t count) = 0;
};

// A stream over bytes in memory.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string bytes) : bytes_(std::move(bytes)) {}
  ~TMemoryStream() override;
  std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
  std::int64_t Position() const override { return position_; }
  void SetPosition(std::int64_t position) override;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  void Write(const void* buffer, std::int64_t count) override;
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::int64_t position_ = 0;
};

class TProtection;

// The process-wide progress notification of the passes (Sender, Current, Maximal).
// None is installed by the system; it is raised only when one is.
using TProgressHook =
    std::function<void(const TProtection* sender, std::int64_t current, std::int64_t maximal)>;
void SetProgressHook(TProgressHook hook);

// Overwrites size bytes at data with bytes of a time-seeded generator (the wipe action).
// Not for keys: it only has to leave nothing of what was there.
void RandomFill(void* data, int size);

// A reference-counted coding object. Counted references are std::shared_ptr: a chained
// protection and a cipher's key hash are held that way, and the object goes with the last one.
class TProtection {
 public:
  explicit TProtection(std::shared_ptr<TProtection> chained = nullptr);
  virtual ~TProtection();
  TProtection(const TProtection&) = delete;
  TProtection& operator=(const TProtection&) = delete;

  const std::shared_ptr<TProtection>& ChainedProtection() const { return chained_; }
  // Throws EProtection (and changes nothing) when the chain from protection leads back here.
  void SetChainedProtection(std::shared_ptr<TProtection> protection);

  TCodingActions AllowedActions() const { return allowed_; }
  void SetAllowedActions(TCodingActions actions) { allowed_ = actions; }

  // Start and end of a pass; the base passes them on to the chained protection.
  virtual void BeginCoding(CodingAction action);
  virtual void EndCoding(CodingAction action);
  // Codes size bytes at data in place, inside a pass; the base passes it on.
  virtual void CodePiece(void* data, int size, CodingAction action);

  // One whole pass over a stream in 4096-byte pieces. dest none means source (in place);
  // size negative means the whole source from position 0.
  virtual void ProcessStream(TStream* source, TStream* dest, std::int64_t size,
                             CodingAction action);
  // One whole pass over a file; an empty or equal dest codes the source in place
  // (ActCalc only reads the source).
  virtual void ProcessFile(const std::string& source_name, const std::string& dest_name,
                           CodingAction action);
  // One whole pass over a text. ActDecrypt reads the text in the string format and returns
  // raw bytes; every other action reads raw bytes and returns the string format.
  // Format -1 is the default string format.
  virtual std::string ProcessText(std::string_view text, CodingAction action, int format);
  // One pass over a buffer; returns size.
  virtual int ProcessBuffer(void* data, int size, CodingAction action);

 protected:
  void Progress(std::int64_t current, std::int64_t maximal) const;

 private:
  std::shared_ptr<TProtection> chained_;
  TCodingActions allowed_ = TCodingActions::All();
};

}  // namespace ostrel
