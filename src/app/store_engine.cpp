/*
 * Picks the store settings out of a folder's ini file and prepares the database name and shell
 * quoting used in messages.
 */
#include "app/store_engine.h"

#include <unistd.h>

#include "platform/pg_connection_string.h"

namespace ostrel {

StoreSettings FolderStoreSettings(const std::string& folder) {
  const std::string ini = folder + "/" + kSettingsFileName;
  if (::access(ini.c_str(), F_OK) != 0) return {};
  // [Store] alone: a listing is not held up by a malformed value of another section.
  const IniFile file = IniFile::Load(ini);
  IniFile store = IniFile::Parse("");
  for (const char* name : {"Engine", "Connection", "Instance"}) {
    // A key the file lacks stays unset rather than set to empty, so ReadSettings sees it as
    // absent.
    if (auto value = file.Get("Store", name)) store.Set("Store", name, *value);
  }
  return ReadSettings(store).store;
}

std::string DatabaseNameOf(const std::string& connection) {
  const std::string name = ConnectionStringValue(connection, "dbname");
  return name.empty() ? "(the one libpq's defaults name: $PGDATABASE, else your user name)" : name;
}

std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  // Single quotes allow no escape inside them, so each quote closes the string, adds an escaped
  // one and reopens it: a'b becomes 'a'\''b'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace ostrel
