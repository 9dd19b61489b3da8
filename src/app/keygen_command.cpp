// ostrel keygen: fresh 512-bit RSA key pairs for the three roles, written into the [Keys]
// section of ostrel.ini in the data folder. Keys already there are kept unless --force.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/commands.h"
#include "app/role_keys.h"
#include "app/settings.h"
#include "platform/cp1250.h"
#include "platform/data_dir.h"

namespace ostrel {

namespace {

const char kKeygenUsage[] =
    "Usage: ostrel keygen [--data-dir DIR] [--force]\n"
    "\n"
    "Makes a fresh 512-bit RSA key pair for each role (Issuer, Acquirer, Payment gateway)\n"
    "and writes them into the [Keys] section of ostrel.ini in the data folder (made when\n"
    "missing, with every other setting at its default). The file holds private keys and is\n"
    "written so that only its owner can read it. The keys are never printed.\n"
    "\n"
    "Options:\n"
    "  --data-dir DIR  the folder of the tables and ostrel.ini (default: $OSTREL_DATA, else\n"
    "                  the program's own folder)\n"
    "  --force         replace key pairs that are already set\n"
    "  --help          show this text and exit\n";

}  // namespace

int KeygenCommand(const Args& args) {
  std::string data_dir_option;
  bool force = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kKeygenUsage, stdout);
      return 0;
    }
    if (arg == "--data-dir") {
      if (i + 1 >= args.size()) {
        std::fputs("ostrel keygen: --data-dir needs a folder\n", stderr);
        return 2;
      }
      data_dir_option = args[++i];
    } else if (arg.rfind("--data-dir=", 0) == 0) {
      data_dir_option = arg.substr(11);
    } else if (arg == "--force") {
      force = true;
    } else {
      std::fprintf(stderr, "ostrel keygen: unknown option '%s' (try 'ostrel keygen --help')\n",
                   arg.c_str());
      return 2;
    }
  }

  try {
    std::string path = DataDir(data_dir_option) + "/" + kSettingsFileName;
    bool exists = ::access(path.c_str(), F_OK) == 0;
    if (exists) {
      IniFile ini = IniFile::Load(path);
      if (HasAnyKey(ReadSettings(ini).keys) && !force) {
        std::fprintf(stderr,
                     "ostrel keygen: %s already holds keys; add --force to replace them\n",
                     path.c_str());
        return 2;
      }
      WriteKeys(ini, FreshRoleKeys());
      ini.Save(path);
    } else {
      NewSettingsFile(FreshRoleKeys()).Save(path);
    }
    std::printf("ostrel keygen: wrote fresh keys for the three roles into %s\n", path.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ostrel keygen: %s\n", Cp1250ToUtf8(e.what()).c_str());
    return 2;
  }
}

}  // namespace ostrel
