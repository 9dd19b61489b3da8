#pragma once
// The peer's conversations with the bank, one per command.
#include "peer_options.h"

namespace ostrel::peer {

// Exit statuses of ostrel-peer.
inline constexpr int kDone = 0;
inline constexpr int kRefusedStatus = 1;  // refused, or failed: no answer in time, a bad answer
inline constexpr int kUsageStatus = 2;    // bad usage, or cannot start (a port taken)
inline constexpr int kInterruptedStatus = 130;  // Ctrl+C or SIGTERM, as a shell counts SIGINT

// Holds the conversation Options name, prints what came back and the outcome line on
// standard output (failures on standard error) and returns the exit status.
int RunPeerCommand(const PeerOptions& options);

}  // namespace ostrel::peer
