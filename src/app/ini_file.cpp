/*
 * Keeps a settings file as a list of its lines, so that one value can be read or changed without
 * disturbing the rest. Parse tags each line with the section it stands in and, for a value line,
 * its name. Get, Set and the listings work from those tags, and values are cut out of the line's
 * text only when asked for. Changes stay in memory until Save writes out what Text joins together.
 */
#include "app/ini_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/write_all.h"

namespace ostrel {
namespace {

// Text of nothing but blanks gives an empty string, which callers use as their test for a blank
// line.
std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: tolower is undefined for a negative char, which a byte above 127 can be.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

IniFile IniFile::Parse(const std::string& text) {
  IniFile ini;
  std::istringstream in(text);
  std::string raw;
  std::string section;
  while (std::getline(in, raw)) {
    // Text ends lines with a bare newline, so a file with CRLF endings is written back with LF.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    Line line{raw, section, ""};
    std::string t = Trim(raw);
    if (!t.empty() && t.front() == '[' && t.back() == ']') {
      section = Trim(t.substr(1, t.size() - 2));
      line.section = section;
    } else if (!t.empty() && t.front() != ';' && t.front() != '#') {
      // A line without '=' keeps an empty name: lookups pass over it, but its text is still
      // written back.
      std::size_t eq = t.find('=');
      if (eq != std::string::npos) line.name = Trim(t.substr(0, eq));
    }
    ini.lines_.push_back(std::move(line));
  }
  return ini;
}

IniFile IniFile::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EIniFile("cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw EIniFile("cannot read " + path);
  return Parse(text.str());
}

std::optional<std::string> IniFile::Get(const std::string& section,
                                        const std::string& name) const {
  std::optional<std::string> found;
  for (const Line& line : lines_) {
    if (line.name.empty() || !SameName(line.section, section) || !SameName(line.name, name))
      continue;
    // A named line has an '=' in its text, and the first one splits it: "a = b=c" gives "b=c".
    std::size_t eq = line.text.find('=');
    found = Trim(line.text.substr(eq + 1));  // the last one wins, as in most INI readers
  }
  return found;
}

void IniFile::Set(const std::string& section, const std::string& name,
                  const std::string& value) {
  std::string text = name + " = " + value;
  std::size_t last_in_section = std::string::npos;
  bool have_section = false;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    Line& line = lines_[i];
    if (!SameName(line.section, section)) continue;
    have_section = true;
    if (!line.name.empty() && SameName(line.name, name)) {
      line.text = text;
      return;
    }
    // Blank lines don't count, so a new value goes above the gap before the next heading. With
    // "[A]", "x = 1", "", "[B]" this ends at 1 and the insertion below is at index 2.
    if (!Trim(line.text).empty()) last_in_section = i;
  }
  if (!have_section) {
    if (!lines_.empty() && !Trim(lines_.back().text).empty()) lines_.push_back({"", "", ""});
    lines_.push_back({"[" + section + "]", section, ""});
    lines_.push_back({text, section, name});
    return;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(last_in_section + 1),
                {text, section, name});
}

std::vector<std::string> IniFile::Sections() const {
  std::vector<std::string> sections;
  for (const Line& line : lines_) {
    const std::string t = Trim(line.text);
    if (line.name.empty() && !t.empty() && t.front() == '[') sections.push_back(line.section);
  }
  return sections;
}

std::vector<std::string> IniFile::Names(const std::string& section) const {
  std::vector<std::string> names;
  for (const Line& line : lines_) {
    if (!line.name.empty() && SameName(line.section, section)) names.push_back(line.name);
  }
  return names;
}

std::string IniFile::Text() const {
  std::string out;
  for (const Line& line : lines_) out += line.text + "\n";
  return out;
}

void IniFile::Save(const std::string& path) const {
  std::string temp = path + ".new";
  ::unlink(temp.c_str());
  // O_EXCL makes the open fail if the name exists again after the unlink, so the mode given here
  // applies to a newly made file.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw EIniFile("cannot write " + temp + ": " + std::strerror(errno));
  std::string text = Text();
  if (const int err = WriteAll(fd, text); err != 0) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw EIniFile("cannot write " + temp + ": " + std::strerror(err));
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    // Kept before the unlink, which may overwrite errno.
    int err = errno;
    ::unlink(temp.c_str());
    throw EIniFile("cannot write " + temp + ": " + std::strerror(err));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    throw EIniFile("cannot replace " + path + ": " + std::strerror(err));
  }
}

}  // namespace ostrel
