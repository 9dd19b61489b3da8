#pragma once
// The start-up steps that keep a server's data folder sound over time: one server per folder,
// no table silently started afresh, and a traffic log of every pane line.
//
// Threads: the main thread, at start.
#include <memory>
#include <string>

#include "app/audit_log.h"
#include "platform/data_folder_lock.h"

namespace ostrel {

class TForm1;
struct Settings;

// Takes the folder's lock, then checks its table files (before anything opens them). Throws
// an Exception with the text to show: another server holds the folder (EDataFolderLocked),
// or a table is missing or empty beside the others and CreateMissing is false.
DataFolderLock GuardDataFolder(const std::string& folder, bool create_missing);

// Opens the folder's traffic log with the form's limits, notes the start in it and has it
// take every line of the three panes from now on. Throws EAuditLog when it cannot be opened
// or written.
std::shared_ptr<AuditLog> AttachAuditLog(TForm1& form);

// Throws an Exception naming the first [Addresses] value given that does not resolve to an
// IPv4 address: the role there would be sent to nowhere, purchase after purchase.
void CheckRoleAddresses(const Settings& settings);

}  // namespace ostrel
