// ostrel-peer: a demo customer's wallet and merchant's shop that talk to the ostrel bank.
#include <cstdio>
#include <string>
#include <vector>

#include "peer_commands.h"
#include "peer_options.h"

int main(int argc, char** argv) {
  using namespace ostrel::peer;
  int exit_status = -1;
  const PeerOptions options = ParsePeerOptions(std::vector<std::string>(argv + 1, argv + argc), &exit_status);
  if (exit_status >= 0) return exit_status;
  if (options.command == Command::kVersion) {
    std::printf("ostrel-peer %s\n", OSTREL_VERSION);
    return kDone;
  }
  return RunPeerCommand(options);
}
