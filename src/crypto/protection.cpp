/*
 * Runs data through a chain of protections, whether it comes from a stream, a file, a text or a
 * buffer. The entry points come down to BeginCoding, CodePiece calls and EndCoding; the base
 * versions just hand each call to the chained protection, and derived classes add their own work.
 * ProcessFile and ProcessText wrap their data in a stream and use ProcessStream, which works in
 * pieces, while ProcessBuffer passes its data as one piece. Once BeginCoding has returned,
 * EndCoding runs even if the coding throws.
 */
#include "crypto/protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/secret.h"
#include "crypto/string_format.h"

namespace ostrel {
namespace {

constexpr int kPieceSize = 4096;

// The hook is one for the whole process, shared by all protections, and is created at first use,
// so it is ready even for calls made during static initialization.
TProgressHook& ProgressHook() {
  static TProgressHook hook;
  return hook;
}

// A file opened for a pass; closed by its destructor, also when the pass fails.
class TFileStream : public TStream {
 public:
  // The mode 0644 matters only when the flags create the file. A failed open throws out of the
  // constructor, so the destructor does not run and there is nothing to close.
  TFileStream(const std::string& name, int flags) : name_(name) {
    fd_ = ::open(name.c_str(), flags | O_CLOEXEC, 0644);
    if (fd_ < 0) Fail("cannot open");
  }
  ~TFileStream() override {
    if (fd_ >= 0) ::close(fd_);
  }
  std::int64_t Size() const override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) Fail("cannot read the size of");
    return st.st_size;
  }
  std::int64_t Position() const override { return position_; }
  void SetPosition(std::int64_t position) override { position_ = position < 0 ? 0 : position; }
  std::int64_t Read(void* buffer, std::int64_t count) override {
    for (;;) {
      // The offset is passed explicitly, so position_ alone decides where reading goes on. A call
      // interrupted by a signal is repeated; the result can be less than count and is 0 at the end
      // of the file.
      ssize_t n = ::pread(fd_, buffer, static_cast<std::size_t>(count), position_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Fail("cannot read");
      position_ += n;
      return n;
    }
  }
  void Write(const void* buffer, std::int64_t count) override {
    const char* p = static_cast<const char*>(buffer);
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
    while (count > 0) {
      ssize_t n = ::pwrite(fd_, p, static_cast<std::size_t>(count), position_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Fail("cannot write");
      p += n;
      count -= n;
      position_ += n;
    }
  }
  void Truncate(std::int64_t size) {
    if (::ftruncate(fd_, size) != 0) Fail("cannot cut off");
  }

 private:
  [[noreturn]] void Fail(const char* what) const {
    throw std::system_error(errno, std::generic_category(), std::string(what) + " " + name_);
  }
  std::string name_;
  int fd_ = -1;
  std::int64_t position_ = 0;
};

std::string Trimmed(const std::string& s) {
  std::size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Two names of one file: writing the second would destroy the first before it is read.
bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ec;
  // A destination that does not exist yet counts as a different file, whether equivalent reports
  // an error or just false.
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace

// ---- streams -------------------------------------------------------------------------------

TMemoryStream::~TMemoryStream() { Scrub(bytes_); }

void TMemoryStream::SetPosition(std::int64_t position) { position_ = position < 0 ? 0 : position; }

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  std::int64_t available = Size() - position_;
  // A position past the end makes available negative, which reads as 0 bytes; a negative count
  // also becomes 0.
  std::int64_t n = std::clamp<std::int64_t>(count, 0, available < 0 ? 0 : available);
  if (n > 0) std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

void TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return;
  std::size_t end = static_cast<std::size_t>(position_ + count);
  // Writing past the end fills the gap with zeros: 3 bytes at position 10 of a 5-byte stream make
  // it 13 bytes long, with 5 to 9 zero.
  if (end > bytes_.size()) bytes_.resize(end, '\0');
  std::memcpy(bytes_.data() + position_, buffer, static_cast<std::size_t>(count));
  position_ += count;
}

// ---- progress and random fill --------------------------------------------------------------

void SetProgressHook(TProgressHook hook) { ProgressHook() = std::move(hook); }

void RandomFill(void* data, int size) {
  using namespace std::chrono;
  auto now = system_clock::now();
  auto since_midnight = duration_cast<milliseconds>(now.time_since_epoch()) % days(1);
  std::uint32_t seed = static_cast<std::uint32_t>(since_midnight.count());
  std::uint64_t counter =
      static_cast<std::uint64_t>(steady_clock::now().time_since_epoch().count());
  seed ^= static_cast<std::uint32_t>(counter) ^ static_cast<std::uint32_t>(counter >> 32);
  std::uint8_t* p = static_cast<std::uint8_t*>(data);
  // The old contents are mixed into the seed, so the buffer must be readable and each new byte
  // depends on the ones before it. The top byte of the seed is used because the low bits of such a
  // generator repeat after short periods.
  for (int i = 0; i < size; ++i) {
    seed ^= p[i];
    seed = seed * 134775813u + 1u;
    p[i] = static_cast<std::uint8_t>(seed >> 24);
  }
}

// ---- TProtection ---------------------------------------------------------------------------

TProtection::TProtection(std::shared_ptr<TProtection> chained) {
  SetChainedProtection(std::move(chained));
}

TProtection::~TProtection() = default;

void TProtection::SetChainedProtection(std::shared_ptr<TProtection> protection) {
  if (protection == chained_) return;
  // The new chain is walked to its end before anything changes, so a refused protection leaves the
  // old chain in place. A loop would make the forwarding calls below recurse without end and keep
  // the shared pointers from ever freeing the objects.
  for (const TProtection* p = protection.get(); p != nullptr; p = p->chained_.get()) {
    if (p == this) {
      throw EProtection("Circular Protection detected, Protection Object is invalid.");
    }
  }
  chained_ = std::move(protection);
}

void TProtection::BeginCoding(CodingAction action) {
  if (chained_) chained_->BeginCoding(action);
}

void TProtection::EndCoding(CodingAction action) {
  if (chained_) chained_->EndCoding(action);
}

void TProtection::CodePiece(void* data, int size, CodingAction action) {
  if (chained_) chained_->CodePiece(data, size, action);
}

void TProtection::Progress(std::int64_t current, std::int64_t maximal) const {
  const TProgressHook& hook = ProgressHook();
  if (hook) hook(this, current, maximal);
}

// A negative size means the whole source from its start; otherwise size bytes are taken from the
// current position. Output goes to the destination's current position, and without a destination
// it replaces the source data.
void TProtection::ProcessStream(TStream* source, TStream* dest, std::int64_t size,
                                CodingAction action) {
  if (source == nullptr) return;
  if (dest == nullptr) dest = source;
  if (size < 0) {
    size = source->Size();
    source->SetPosition(0);
  }
  BeginCoding(action);
  std::vector<std::uint8_t> piece;
  try {
    Progress(0, size);
    piece.resize(kPieceSize);
    // Source and destination may be one stream with a single position, so both places are kept
    // here and set before each read and write. ActCalc writes nothing and can read straight on.
    std::int64_t read_at = source->Position();
    std::int64_t write_at = dest->Position();
    std::int64_t remaining = size;
    while (remaining > 0) {
      int want = static_cast<int>(std::min<std::int64_t>(remaining, kPieceSize));
      if (action != ActCalc) source->SetPosition(read_at);
      int n = static_cast<int>(source->Read(piece.data(), want));
      // A source that ends before size bytes stops the pass without an error.
      if (n <= 0) break;
      read_at += n;
      CodePiece(piece.data(), n, action);
      if (action != ActCalc) {
        dest->SetPosition(write_at);
        dest->Write(piece.data(), n);
        write_at += n;
      }
      remaining -= n;
      // For 10,000 bytes the hook gets 4096, 8192 and 10,000 as the current value; the call with
      // 0, 0 afterwards marks the end of the pass.
      Progress(size - remaining, size);
    }
  } catch (...) {
    Scrub(piece.data(), piece.size());
    Progress(0, 0);
    EndCoding(action);
    throw;
  }
  Scrub(piece.data(), piece.size());
  Progress(0, 0);
  EndCoding(action);
}

void TProtection::ProcessFile(const std::string& source_name, const std::string& dest_name,
                              CodingAction action) {
  // A blank destination name means that the source is rewritten, except for ActCalc, which has no
  // output. Both cases must be settled before the destination is opened, since that open empties
  // the file.
  bool in_place = SameFile(source_name, dest_name) ||
                  (Trimmed(dest_name).empty() && action != ActCalc);
  if (in_place) {
    TFileStream file(source_name, O_RDWR);
    ProcessStream(&file, &file, file.Size(), action);
    return;
  }
  TFileStream source(source_name, O_RDONLY);
  if (action == ActCalc) {
    ProcessStream(&source, &source, source.Size(), action);
    return;
  }
  TFileStream dest(dest_name, O_RDWR | O_CREAT | O_TRUNC);
  ProcessStream(&source, &dest, source.Size(), action);
  dest.Truncate(dest.Position());
}

// The format applies to the coded side: it is decoded before decrypting and encoded after the
// other actions. ActCalc leaves the stream unchanged, so it returns the text itself in that
// format, and a hash keeps the digest in its own digest area. Empty text returns before
// BeginCoding, so no digest is started.
std::string TProtection::ProcessText(std::string_view text, CodingAction action, int format) {
  if (text.empty()) return {};
  TMemoryStream stream(action == ActDecrypt
                           ? FormatToBinary(text.data(), static_cast<int>(text.size()), format)
                           : std::string(text));
  ProcessStream(&stream, &stream, stream.Size(), action);
  if (action == ActDecrypt) return stream.Bytes();
  return BinaryToFormat(stream.Bytes(), format);
}

// Codes the buffer in place as a single piece. THash::RunFinishHook and TMAC::FinishHook use this
// to scramble a finished digest.
int TProtection::ProcessBuffer(void* data, int size, CodingAction action) {
  BeginCoding(action);
  try {
    CodePiece(data, size, action);
  } catch (...) {
    EndCoding(action);
    throw;
  }
  EndCoding(action);
  return size;
}

}  // namespace ostrel
