#pragma once
// A consistent copy of SQLite files while a server may be writing them, through SQLite's
// online backup API: copying a WAL-mode file by hand can miss what is still in its -wal file
// or catch a page half written.
//
// Threads: any; SQLite's own locking keeps the copy consistent with the writers.
#include <string>
#include <utility>
#include <vector>

namespace ostrel {

// Copies each (from, to) database into the new file To (mode 0600): written beside it first
// and renamed into place, so each To is the whole copy or nothing. The read snapshots of all
// of them are taken first, one right after the other in the order given, and the copies made
// from those: the files are copied as of (nearly) one moment, not each at its own, so a change
// that spans two of them (a debit and its payment record) is in both copies or in neither,
// unless two of its commits fall between two snapshots. Throws EDatabaseError naming the file
// that failed; a writer that holds a file is waited for (a few seconds).
void BackupDatabaseFiles(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace ostrel
