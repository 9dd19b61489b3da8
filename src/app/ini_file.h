#pragma once
// A small INI file: "[Section]" headings, "Name = value" lines, ";" or "#" comments. Section
// and value names match without regard to case. Lines it does not change are written back as
// they were, so an operator's comments and ordering survive a rewrite.
//
// Threads: any, one at a time per object.
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"

namespace ostrel {

class EIniFile : public Exception {
 public:
  using Exception::Exception;
};

class IniFile {
 public:
  // Reads Path; throws EIniFile when it exists and cannot be read.
  static IniFile Load(const std::string& path);
  static IniFile Parse(const std::string& text);

  std::optional<std::string> Get(const std::string& section, const std::string& name) const;
  // Replaces the value in place, or adds it at the end of its section (the section at the
  // end of the file when there is none yet).
  void Set(const std::string& section, const std::string& name, const std::string& value);

  // The sections in the file's order, and each section's value names (as written).
  std::vector<std::string> Sections() const;
  std::vector<std::string> Names(const std::string& section) const;

  std::string Text() const;
  // Writes the file whole with mode 0600 (it holds private keys): a new file beside Path,
  // flushed to disk and renamed over it, so a crash leaves the old file or the new one.
  void Save(const std::string& path) const;

 private:
  struct Line {
    std::string text;     // as read, or as made by Set
    std::string section;  // the section it stands in
    std::string name;     // empty unless a value line
  };
  std::vector<Line> lines_;
};

}  // namespace ostrel
