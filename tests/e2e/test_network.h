#pragma once
// Where the end-to-end tests may run: the loopback addresses and the port range their servers
// and parties use, read once from the environment, so the suite can run beside another server
// on this machine (or beside another checkout's suite).
//
//   OSTREL_TEST_ADDRESSES  the addresses, in order, comma-separated; a last item "..." goes on
//                          one by one from the address before it. Default
//                          "127.0.0.1,...": address N is 127.0.0.N. Only 127.0.0.0/8.
//   OSTREL_TEST_PORTS      the ports the fixtures pick from, "LOW-HIGH". Default 20000-32000.
//   OSTREL_TEST_CLAIMS     the folder of the per-port claim files; several build trees given
//                          the same folder never pick the same port. Default the build tree's
//                          tests/claimed-ports.
//
// A setting the tests cannot use throws (the test fails with the reason).
#include <string>
#include <vector>

namespace ostrel::e2e {

// Address N (1 and up) of the list: the tests' roles and parties keep their numbers (the
// Issuer, Acquirer and Payment gateway of the three-server tests are 1, 2 and 3; further
// wallets, shops and strangers the numbers they had as 127.0.0.N).
const std::string& TestAddress(int n);

struct PortRange {
  int low = 0, high = 0;
};
// The range of OSTREL_TEST_PORTS.
const PortRange& TestPorts();
// The folder of the claim files (made when missing).
const std::string& ClaimFolder();

// At least this many ports: a test program claims six a server and keeps them to its end, and
// CTest runs several side by side.
inline constexpr int kFewestTestPorts = 64;

// The parsing behind the three, for their own tests. Count: how far "..." goes on.
std::vector<std::string> ParseTestAddresses(const std::string& text, int count);
PortRange ParseTestPorts(const std::string& text);

}  // namespace ostrel::e2e
