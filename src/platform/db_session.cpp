/*
 * Turns an alias and a file name into a path and hands out one shared open file for each path. The
 * session holds weak references, so a file closes when its last user lets go and is opened anew at
 * the next request.
 */
#include "platform/db_session.h"

#include "platform/db_error.h"

namespace ostrel {

void TSession::AddStandardAlias(const std::string& name, const std::string& path, const std::string& driver) {
  if (name.empty()) throw EDatabaseError("An alias needs a name.");
  if (aliases_.contains(name)) throw EDatabaseError("The alias " + name + " already exists.");
  std::string folder = path.empty() ? "./" : path;
  if (folder.back() != '/') folder += '/';
  aliases_[name] = {folder, driver};
}

// Files already opened through the alias stay open: they are kept by path.
void TSession::DeleteAlias(const std::string& name) { aliases_.erase(name); }

bool TSession::IsAlias(const std::string& name) const { return aliases_.contains(name); }

std::string TSession::AliasPath(const std::string& name) const {
  auto it = aliases_.find(name);
  if (it == aliases_.end()) throw EDatabaseError("Unknown database alias: " + name);
  return it->second.path;
}

std::string TSession::AliasDriver(const std::string& name) const {
  auto it = aliases_.find(name);
  if (it == aliases_.end()) throw EDatabaseError("Unknown database alias: " + name);
  return it->second.driver;
}

std::shared_ptr<TDbFile> TSession::File(const std::string& alias, const std::string& fileName) {
  std::string path = AliasPath(alias) + fileName;
  // A path seen for the first time gets an empty entry here, whose lock() gives null.
  if (auto open = files_[path].lock()) return open;
  auto file = std::make_shared<TDbFile>(path, read_only_);
  file->DeferSyncsTo(commits_);
  files_[path] = file;
  return file;
}

void TSession::DeferSyncsTo(TDurableCommits* commits) {
  commits_ = commits;
  for (auto& [path, open] : files_) {
    if (auto file = open.lock()) file->DeferSyncsTo(commits);
  }
}

void TSession::ReleaseUnused() {
  // Drops the entries whose file is already closed; files in use are untouched.
  std::erase_if(files_, [](const auto& entry) { return entry.second.expired(); });
}

}  // namespace ostrel
