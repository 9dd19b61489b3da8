#pragma once
// Which engine keeps a data folder's tables, as the commands ask it: the [Store] settings of the
// folder's ostrel.ini (SQLite when the file is missing), and the words they tell an
// administrator with about a PostgreSQL database.
//
// Threads: any.
#include <string>

#include "app/settings.h"

namespace ostrel {

// [Store] of Folder's ostrel.ini; the defaults (SQLite) when the folder has none. Throws
// ESettings for a file that cannot be read or a malformed value.
StoreSettings FolderStoreSettings(const std::string& folder);

inline bool OnPostgresql(const StoreSettings& store) {
  return store.engine == StoreEngine::kPostgresql;
}

// "ostrel" for a connection string that names dbname=ostrel; a note of libpq's defaults when it
// names none.
std::string DatabaseNameOf(const std::string& connection);

// The shell's single quotes around Text, for a command line to copy.
std::string ShellQuoted(const std::string& text);

}  // namespace ostrel
