// ostrel-peer: a demo customer's wallet and merchant's shop that talk to the ostrel bank.
#include <cstdio>
#include <string>
#include <vector>

#include "peer_commands.h"
#include "peer_options.h"

int main(int argc, char** argv) {
  using namespace ostrel::peer;
  try {
    const PeerOptions options = ParsePeerOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.command == Command::kHelp) {
      std::fputs(kPeerUsage, stdout);
      return kDone;
    }
    if (options.command == Command::kVersion) {
      std::printf("ostrel-peer %s\n", OSTREL_VERSION);
      return kDone;
    }
    return RunPeerCommand(options);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "ostrel-peer: %s\n", e.what());
    return kUsageStatus;
  }
}
