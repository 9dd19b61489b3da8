/*
 * Refuses a start that would harm the data folder, run unlogged or send a role's traffic nowhere.
 * GuardDataFolder hands back the lock it took, AttachAuditLog ties the log to the form's panes,
 * and CheckRoleAddresses tests the configured addresses. Each reports a refusal by throwing.
 */
#include "app/server_guards.h"

#include <unistd.h>

#include "app/form.h"
#include "app/settings.h"
#include "app/table_check.h"
#include "platform/cp1250.h"
#include "platform/host_address.h"

namespace ostrel {

DataFolderLock GuardDataFolder(const std::string& folder, bool create_missing) {
  // The lock comes first, so that no other server holding it can change the tables between the
  // check and their opening.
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
  // The first line is the proof that the log takes lines: a start never runs unlogged.
  if (!log->Append("Server", Utf8ToCp1250("start, process " + std::to_string(::getpid()) +
                                          ", data folder " + form.DataDir()))) {
    throw EAuditLog("cannot write the traffic log " + log->Path() + ": " + log->LastError());
  }
  // The panes are watched only once the first line is in, so a log that failed above is never
  // attached.
  for (Role role : {Role::kIssuer, Role::kAcquirer, Role::kGateway}) {
    AuditLog::Watch(log, form.Pane(role), RoleName(role));
  }
  return log;
}

void CheckRoleAddresses(const Settings& settings) {
  const std::pair<const char*, const std::string*> given[] = {{"Gateway", &settings.gateway_address},
                                                              {"Issuer", &settings.issuer_address},
                                                              {"Acquirer", &settings.acquirer_address}};
  for (const auto& [name, address] : given) {
    // An address left empty passes, as the setting is optional; of several bad ones the first in
    // this order is named.
    if (address->empty() || !LastIPv4Address(*address).empty()) continue;
    throw Exception(std::string("[Addresses] ") + name + " = " + *address + " in " + kSettingsFileName +
                    " does not resolve to an IPv4 address; give a host name that resolves, or a dotted address");
  }
}

}  // namespace ostrel
