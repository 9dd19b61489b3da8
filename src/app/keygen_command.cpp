// ostrel keygen: fresh 512-bit RSA key pairs for the three roles, written into the [Keys]
// section of ostrel.ini in the data folder. Keys already there are kept unless --force.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/account_audit.h"
#include "app/audit_trail.h"
#include "app/commands.h"
#include "app/data_folder.h"
#include "app/role_keys.h"
#include "app/settings.h"
#include "platform/cp1250.h"
#include "platform/command_line.h"

namespace ostrel {

namespace {

int Keygen(const std::string& data_dir_option, bool force) {
  try {
    const std::string folder = MakeDataFolder(AppDataFolder(data_dir_option));
    const std::string path = folder + "/" + kSettingsFileName;
    // Opened before the keys are written: a key change is never made unaudited.
    AuditTrail trail(folder);
    bool exists = ::access(path.c_str(), F_OK) == 0;
    std::optional<IniFile> before;
    bool replacing = false;
    if (exists) {
      IniFile ini = IniFile::Load(path);
      replacing = HasAnyKey(ReadSettings(ini).keys);
      if (replacing && !force) {
        std::fprintf(stderr, "ostrel keygen: %s already holds keys; add --force to replace them\n", path.c_str());
        return kExitFailed;
      }
      before = ini;
      WriteKeys(ini, FreshRoleKeys());
      ini.Save(path);
    } else {
      NewSettingsFile(FreshRoleKeys()).Save(path);
    }
    try {
      trail.WriteUtf8("Keys", "user " + AuditUserName() + ": keygen: fresh key pairs for the three roles in " +
                                  path + (replacing ? " (the keys there replaced)" : ""));
    } catch (const EAuditTrail&) {
      // Not audited, so not done: the file as it was.
      if (before) {
        before->Save(path);
      } else {
        ::unlink(path.c_str());
      }
      throw;
    }
    std::fprintf(stderr, "ostrel keygen: wrote fresh keys for the three roles into %s\n", path.c_str());
    return kExitDone;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ostrel keygen: %s\n", Cp1250ToUtf8(e.what()).c_str());
    return kExitFailed;
  }
}

}  // namespace

void AddKeygenCommand(CLI::App& root, std::vector<Subcommand>& out) {
  CLI::App* app = AddCommand(
      root, "keygen", "make fresh key pairs for the three roles",
      "Makes a fresh 512-bit RSA key pair for each role (Issuer, Acquirer, Payment gateway) and\n"
      "writes them into the [Keys] section of ostrel.ini in the data folder (made when missing,\n"
      "with every other setting at its default). The file holds private keys and is written so\n"
      "that only its owner can read it. The keys are never printed. A running server takes the\n"
      "new keys at its next start.");
  // The parser writes through references to these values after this function has returned. The
  // callback's shared pointers keep them alive until the command runs.
  auto data_dir = std::make_shared<std::string>();
  auto force = std::make_shared<bool>(false);
  app->add_option("--data-dir", *data_dir, "the data folder (see 'ostrel --help')")->type_name("DIR");
  app->add_flag("--force", *force, "replace key pairs that are already set");
  out.push_back({app, [data_dir, force] { return Keygen(*data_dir, *force); }});
}

}  // namespace ostrel
