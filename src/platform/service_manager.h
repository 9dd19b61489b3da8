#pragma once
// The service manager (systemd) and its journal, when the program runs as a service: the
// readiness and stopping notices of a Type=notify unit, and pane lines as journal entries
// with their role as a field. Outside a service every call does nothing (no NOTIFY_SOCKET,
// no JOURNAL_STREAM), so the window and a console server need no case of their own.
//
// Threads: any; the calls keep no state of their own.
#include <chrono>
#include <string>

namespace ostrel {

// READY=1 with Status as the unit's status text; false when no service manager listens.
bool NotifyReady(const std::string& status);

// STOPPING=1 with Status; a nonzero Extend asks the manager to wait that much longer for the
// stop than it would (a purchase settling may take up to the debit wait).
bool NotifyStopping(const std::string& status,
                    std::chrono::milliseconds extend = std::chrono::milliseconds(0));

// Whether standard output is the journal's stream for this process (JOURNAL_STREAM names
// the device and inode of the stream systemd connected it to).
bool StandardOutputIsJournal();

// One journal entry: Message (UTF-8), informational, with OSTREL_ROLE=Role. False when the
// journal cannot be reached.
bool SendToJournal(const std::string& role, const std::string& message);

}  // namespace ostrel
