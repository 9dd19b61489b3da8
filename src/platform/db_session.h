#pragma once
// A database session: a name and the aliases it knows. An alias names a folder of table files
// and lives only as long as the session: nothing is written to any permanent configuration.
// The session also keeps one open TDbFile per file, so every table of one file shares the
// connection and a transaction can span them.
//
// Threads: one thread at a time (the engine thread in the server).
#include <map>
#include <memory>
#include <string>

#include "platform/db_file.h"

namespace ostrel {

class TSession {
 public:
  explicit TSession(std::string sessionName = "Default") : name_(std::move(sessionName)) {}

  const std::string& SessionName() const { return name_; }

  // Adds a standard alias: Path is a folder (a trailing separator is allowed), Driver the
  // default driver name, kept for display only (every table here is an SQLite file).
  // An alias of the same name is refused.
  void AddStandardAlias(const std::string& name, const std::string& path, const std::string& driver);
  void DeleteAlias(const std::string& name);  // an unknown name is no error
  bool IsAlias(const std::string& name) const;
  // The alias's folder, with a trailing separator; EDatabaseError for an unknown alias.
  std::string AliasPath(const std::string& name) const;
  std::string AliasDriver(const std::string& name) const;

  // Every file opened from now on is opened for reading alone (TDbFile's ReadOnly), and the
  // tables on it create nothing.
  void SetReadOnly(bool on) { read_only_ = on; }
  bool ReadOnly() const { return read_only_; }

  // Every file opened, and open, from now on defers its syncs to Commits (TDbFile::DeferSyncsTo;
  // null: full commits again). Commits outlives the session's files.
  void DeferSyncsTo(TDurableCommits* commits);

  // The open file FileName in the alias's folder, opened on first use.
  std::shared_ptr<TDbFile> File(const std::string& alias, const std::string& fileName);
  // Closes the session's hold on files no table uses any more.
  void ReleaseUnused();

 private:
  struct Alias {
    std::string path;
    std::string driver;
  };
  std::string name_;
  bool read_only_ = false;
  TDurableCommits* commits_ = nullptr;
  std::map<std::string, Alias> aliases_;
  std::map<std::string, std::weak_ptr<TDbFile>> files_;
};

}  // namespace ostrel
