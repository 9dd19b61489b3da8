// ostrel-peer's command line and exit statuses: 0 done, 1 refused, 2 no answer in time or a
// local failure, 3 bad usage.
#include <gtest/gtest.h>

#include "e2e/bank_server.h"
#include "platform/udp_socket.h"

namespace ostrel::e2e {
namespace {

CommandResult Peer(std::vector<std::string> args, std::chrono::milliseconds timeout = kWait) {
  args.insert(args.begin(), BuiltProgram("ostrel-peer"));
  return RunCommand(args, timeout);
}

TEST(PeerCommandLine, HelpNamesEveryCommand) {
  const auto help = Peer({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* command : {"balance", "payments", "gateway-address", "purchase --amount N"}) {
    EXPECT_NE(help.out.find(command), std::string::npos) << command;
  }
  EXPECT_EQ(Peer({"purchase", "--help"}).status, 0);
}

struct BadUsage {
  std::vector<std::string> args;
  const char* says;
};

TEST(PeerCommandLine, BadUsageIsRefusedWithStatus3) {
  const BadUsage cases[] = {
      {{}, "no command given"},
      {{"transfer"}, "unknown command 'transfer'"},
      {{"balance", "--colour"}, "unknown option '--colour'"},
      {{"balance", "--issuer-port"}, "--issuer-port needs a value"},
      {{"balance", "--issuer-port", "70000"}, "--issuer-port wants a port from 1 to 65535"},
      {{"balance", "--wallet-port=12a"}, "--wallet-port wants a port"},
      {{"balance", "--timeout", "0"}, "--timeout wants a number of seconds above 0"},
      {{"purchase"}, "purchase needs --amount N"},
      {{"balance", "--amount", "5"}, "--amount belongs to purchase"},
      {{"gateway-address", "--as", "bank"}, "--as wants customer or merchant"},
      {{"balance", "--as", "merchant"}, "--as belongs to gateway-address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto result = Peer(c.args);
    EXPECT_EQ(result.status, 3);
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
  }
}

TEST(PeerCommandLine, NoAnswerInTimeIsStatus2) {
  const RolePorts ports = FreePorts();  // nothing listens there
  const auto result = Peer({"balance", "--issuer-port", std::to_string(ports.issuer), "--wallet-port",
                            std::to_string(ports.wallet), "--timeout", "0.3"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "no answer in time: wallet was waiting for the Issuer's public key (98) from 127.0.0.1:" +
                            std::to_string(ports.issuer) + "\n");
}

TEST(PeerCommandLine, TakenWalletPortIsAClearLocalFailure) {
  UdpSocket taken = UdpSocket::Bind("127.0.0.1", 0);
  const auto result = Peer({"balance", "--wallet-port", std::to_string(taken.LocalPort()), "--timeout", "0.3"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find(std::to_string(taken.LocalPort())), std::string::npos) << result.err;
}

TEST(PeerCommandLine, FieldOutsideCodePage1250IsRefused) {
  const RolePorts ports = FreePorts();
  const auto result = Peer({"balance", "--jmeno", "Jan 😀", "--issuer-port", std::to_string(ports.issuer),
                            "--wallet-port", std::to_string(ports.wallet), "--timeout", "0.3"});
  EXPECT_EQ(result.status, 3);
  EXPECT_NE(result.err.find("--jmeno holds a character that code page 1250 cannot hold"), std::string::npos)
      << result.err;
}

}  // namespace
}  // namespace ostrel::e2e
