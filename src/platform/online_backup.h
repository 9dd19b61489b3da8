#pragma once
// A consistent copy of one SQLite file while a server may be writing it, through SQLite's
// online backup API: copying a WAL-mode file by hand can miss what is still in its -wal file
// or catch a page half written.
//
// Threads: any; SQLite's own locking keeps the copy consistent with the writers.
#include <string>

namespace ostrel {

// Copies the database From into the new file To (mode 0600): written beside it first and
// renamed into place, so To is the whole copy or nothing. Throws EDatabaseError naming the
// file that failed. A writer that holds the file is waited for (a few seconds a step).
void BackupDatabaseFile(const std::string& from, const std::string& to);

}  // namespace ostrel
