// ostrel keygen: fresh 512-bit RSA key pairs for the three roles, printed as the [Keys]
// section of ostrel.ini.
#include <cstdio>
#include <string>

#include "app/commands.h"
#include "core/errors.h"
#include "rsa/big_number.h"
#include "rsa/keygen.h"

namespace ostrel {

namespace {

const char kKeygenUsage[] =
    "Usage: ostrel keygen [--data-dir DIR] [--force]\n"
    "\n"
    "Makes a fresh 512-bit RSA key pair for each role (Issuer, Acquirer, Payment gateway)\n"
    "and prints them as the [Keys] section of ostrel.ini. The output holds private keys:\n"
    "keep it where only the server's user can read it.\n"
    "\n"
    "Options:\n"
    "  --data-dir DIR  the folder of the tables and ostrel.ini\n"
    "  --force         replace key pairs that are already set\n"
    "  --help          show this text and exit\n";

}  // namespace

int KeygenCommand(const Args& args) {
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
      ++i;
      continue;
    }
    if (arg.rfind("--data-dir=", 0) == 0 || arg == "--force") continue;
    std::fprintf(stderr, "ostrel keygen: unknown option '%s' (try 'ostrel keygen --help')\n",
                 arg.c_str());
    return 2;
  }

  static const char* const kRoles[] = {"Issuer", "Acquirer", "Gateway"};
  try {
    std::string out = "[Keys]\n";
    for (const char* role : kRoles) {
      TRsaKeyTexts keys = GenerateRsaKeyPair();
      out += std::string(role) + "PublicKey=" + keys.PublicKey + "\n";
      out += std::string(role) + "PrivateKey=" + keys.PrivateKey + "\n";
    }
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
    WipeBytes(out.data(), 0, out.size());
    return 0;
  } catch (const Exception& e) {
    std::fprintf(stderr, "ostrel keygen: %s\n", e.what());
    return 1;
  }
}

}  // namespace ostrel
