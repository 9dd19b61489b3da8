#pragma once
// The Payment gateway's own file ("brana.db" beside the tables): what the gateway must still
// know after a restart. For now, the digests of every customer's sealed section and every
// amount packet (3) that took part in a purchase. Sealing is deterministic, so a recorded
// purchase would otherwise open again, byte for byte, and move money a second time. Digests
// are kept without expiry and committed with full synchronous writes before anything that
// depends on them is sent.
//
// Threads: the engine thread only.
#include <memory>
#include <string>

#include "platform/db_file.h"
#include "platform/db_session.h"

namespace ostrel {

inline constexpr char kGatewayFile[] = "brana.db";

// What a single-use digest was taken of.
enum class TSingleUse { CustomerSection = 1, AmountPacket = 2 };

class TGatewayStore {
 public:
  // Opens (or creates, for the owner only) the gateway's file in the alias's folder.
  TGatewayStore(TSession& session, const std::string& alias);
  TGatewayStore(const TGatewayStore&) = delete;
  TGatewayStore& operator=(const TGatewayStore&) = delete;

  bool WasUsed(const std::string& digest);
  // Durable when it returns; a digest already there is no error.
  void MarkUsed(TSingleUse kind, const std::string& digest);

  TDbFile& File() { return *file_; }

 private:
  std::shared_ptr<TDbFile> file_;
};

// The digest by which a packet or section is known again: SHA-1, 40 upper-case hex digits.
std::string SingleUseDigest(const std::string& bytes);

}  // namespace ostrel
