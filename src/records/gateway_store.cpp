#include "records/gateway_store.h"

#include "crypto/hash_md4.h"
#include "platform/db_datetime.h"

namespace ostrel {

TGatewayStore::TGatewayStore(TSession& session, const std::string& alias)
    : file_(session.File(alias, kGatewayFile)) {
  // Rows that go hold keys once the purchases are kept here too: freed pages are overwritten.
  file_->Exec("PRAGMA secure_delete=ON");
  file_->Exec(
      "CREATE TABLE IF NOT EXISTS ostrel_single_use ("
      "Digest TEXT PRIMARY KEY NOT NULL, Kind INTEGER NOT NULL, UsedAt TEXT NOT NULL)");
}

bool TGatewayStore::WasUsed(const std::string& digest) {
  TDbQuery q(*file_, "SELECT 1 FROM ostrel_single_use WHERE Digest = ?1");
  q.Bind(1, digest);
  return q.Step();
}

void TGatewayStore::MarkUsed(TSingleUse kind, const std::string& digest) {
  LocalDateTime now = LocalDateTime::Now();
  TDbTransaction t(*file_);
  TDbQuery q(*file_,
             "INSERT OR IGNORE INTO ostrel_single_use (Digest, Kind, UsedAt) VALUES (?1, ?2, ?3)");
  q.Bind(1, digest).Bind(2, static_cast<std::int64_t>(kind));
  q.Bind(3, FormatDateTime("yyyy-mm-dd hh:nn:ss", now));
  q.Run();
  t.Commit();
}

std::string SingleUseDigest(const std::string& bytes) {
  return THash_SHA1::Class()->DigestOfText(bytes, nullptr, 16);
}

}  // namespace ostrel
