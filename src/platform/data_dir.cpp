#include "platform/data_dir.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace ostrel {

std::string ProgramFolder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return ".";
  return exe.parent_path().string();
}

std::string DataDir(const std::string& option) {
  if (!option.empty()) return option;
  const char* env = std::getenv("OSTREL_DATA");
  if (env && *env) return env;
  return ProgramFolder();
}

}  // namespace ostrel
