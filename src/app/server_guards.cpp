/*
 * Guards the data folder at start: the lock is taken, held while the tables are looked for and
 * handed to the caller, and later the audit log is tied to the form's panes.
 */
#include "app/server_guards.h"

#include <unistd.h>

#include "app/form.h"
#include "app/table_check.h"
#include "platform/cp1250.h"

namespace ostrel {

DataFolderLock GuardDataFolder(const std::string& folder, bool create_missing) {
  // Taken before the check, so the tables are looked at with the lock already held.
  DataFolderLock lock = DataFolderLock::Take(folder);
  if (!create_missing) {
    std::vector<std::string> missing = MissingTables(folder);
    if (!missing.empty()) throw Exception(MissingTablesText(folder, missing));
  }
  return lock;
}

std::shared_ptr<AuditLog> AttachAuditLog(TForm1& form) {
  const LimitSettings& limits = form.Config().limits;
  auto log = std::make_shared<AuditLog>(
      form.DataDir(), AuditLimits{static_cast<std::uint64_t>(limits.log_file_bytes), limits.log_files});
  // Written before the panes are watched, so it precedes their lines.
  log->Append("Server", Utf8ToCp1250("start, process " + std::to_string(::getpid()) +
                                     ", data folder " + form.DataDir()));
  for (Role role : {Role::kIssuer, Role::kAcquirer, Role::kGateway}) {
    AuditLog::Watch(log, form.Pane(role), RoleName(role));
  }
  return log;
}

}  // namespace ostrel
