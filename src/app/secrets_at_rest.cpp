/*
 * Turns off core dumps for the process, and compares the permission bits of the data folder and
 * its secret files with what their owner alone needs. The check changes no mode; it returns
 * warning lines for the caller to show.
 */
#include "app/secrets_at_rest.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>

#include "app/settings.h"
#include "records/accounts.h"
#include "records/column_seal.h"
#include "records/gateway_store.h"

namespace ostrel {

void DisableCoreDumps() {
  // Soft and hard limit are both zero: an unprivileged process cannot raise a hard limit again.
  rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

std::vector<std::string> ReadableByOthers(const std::string& data_dir) {
  std::vector<std::string> lines;
  char mode[8];
  struct stat folder {};
  // Any group or other bit counts here: 0710 gives a line, since execute alone lets the group
  // enter.
  if (::stat(data_dir.c_str(), &folder) == 0 && (folder.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(folder.st_mode & 07777));
    lines.push_back("warning: the data folder " + data_dir + " (mode " + mode +
                    ") holds secrets and other users may enter it; chmod 700 it");
  }
  for (const char* name : {kSettingsFileName, kCustomerTableFile, kMerchantTableFile,
                           kPaymentTableFile, kGatewayFile, kSealKeyFile}) {
    std::string path = data_dir + "/" + name;
    struct stat st {};
    // A file that does not exist gives no line.
    if (::stat(path.c_str(), &st) != 0) continue;
    if ((st.st_mode & (S_IRGRP | S_IROTH)) == 0) continue;
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    lines.push_back("warning: " + path + " (mode " + mode +
                    ") holds secrets and can be read by other users; chmod 600 it");
  }
  return lines;
}

}  // namespace ostrel
