// Where the end-to-end tests run: the address list and port range of the environment, and the
// ports the fixtures pick from them.
#include "e2e/test_network.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <stdexcept>

#include "e2e/bank_server.h"

namespace ostrel::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(TestNetwork, TheDefaultListIsAddressNOn127001ToN) {
  const auto list = ParseTestAddresses("127.0.0.1,...", 254);
  ASSERT_EQ(list.size(), 254u);
  for (int n : {1, 2, 3, 9, 50, 77, 254}) EXPECT_EQ(list[n - 1], "127.0.0." + std::to_string(n));
}

TEST(TestNetwork, AListGoesOnOneByOneOnlyAfterDots) {
  EXPECT_THAT(ParseTestAddresses("127.0.0.11, 127.0.0.12,...", 5),
              ElementsAre("127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14", "127.0.0.15"));
  EXPECT_THAT(ParseTestAddresses("127.0.0.9,127.0.0.3", 5), ElementsAre("127.0.0.9", "127.0.0.3"));
  // Over the last byte into the next, and no further than 127.255.255.255.
  EXPECT_THAT(ParseTestAddresses("127.0.0.254,...", 4),
              ElementsAre("127.0.0.254", "127.0.0.255", "127.0.1.0", "127.0.1.1"));
  EXPECT_THAT(ParseTestAddresses("127.255.255.254,...", 4),
              ElementsAre("127.255.255.254", "127.255.255.255"));
}

struct RefusedAddresses {
  const char* text;
  const char* says;
};

TEST(TestNetwork, AListTheTestsCannotUseIsRefusedWithItsReason) {
  const RefusedAddresses cases[] = {
      {"10.0.0.1", "10.0.0.1 is not a loopback address"},
      {"127.0.0.1,192.168.1.5,...", "192.168.1.5 is not a loopback address"},
      {"128.0.0.1", "not a loopback address"},
      {"localhost", "\"localhost\" is not an IPv4 address"},
      {"127.0.0.1,,127.0.0.2", "\"\" is not an IPv4 address"},
      {"127.0.0.256", "is not an IPv4 address"},
      {"::1", "is not an IPv4 address"},
      {"...", "no address before \"...\""},
      {"127.0.0.1,127.0.0.1", "127.0.0.1 is given twice"},
      {"127.0.0.5,127.0.0.3,...", "meets 127.0.0.5 again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseTestAddresses(c.text, 10);
      ADD_FAILURE() << "taken";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.says));
    }
  }
}

TEST(TestNetwork, PortRangesAreLowDashHighWithRoomForTheTests) {
  const PortRange r = ParseTestPorts("40000-41000");
  EXPECT_EQ(r.low, 40000);
  EXPECT_EQ(r.high, 41000);
  EXPECT_EQ(ParseTestPorts(" 1024 - 1087 ").high, 1087);  // kFewestTestPorts exactly
  const RefusedAddresses cases[] = {
      {"40000", "is not a port range LOW-HIGH"},
      {"40000-", "is not a port range"},
      {"-41000", "is not a port range"},
      {"4e4-41000", "is not a port range"},
      {"40000-70000", "port 70000 is out of 1-65535"},
      {"0-100", "port 0 is out of 1-65535"},
      {"41000-40000", "ends below its start"},
      {"1024-1086", "holds 63 ports; the tests need at least 64"},
      {"40000-40000", "holds 1 ports"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseTestPorts(c.text);
      ADD_FAILURE() << "taken";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.says));
    }
  }
}

// The fixtures' picks: in the range, and each claimed, so a second pick (here, or in another
// test program or build tree with the same claim folder) never gives a port out again.
TEST(TestNetwork, PickedPortsAreInTheRangeAndClaimedOnce) {
  const PortRange range = TestPorts();
  std::set<int> seen;
  for (int round = 0; round < 2; ++round) {
    const RolePorts p = FreePorts();
    for (int port : {p.send, p.wallet, p.issuer, p.acquirer, p.gateway, p.shop}) {
      EXPECT_GE(port, range.low);
      EXPECT_LE(port, range.high);
      EXPECT_TRUE(seen.insert(port).second) << port << " picked twice";
      EXPECT_TRUE(std::filesystem::exists(ClaimFolder() + "/" + std::to_string(port))) << port;
    }
  }
}

}  // namespace
}  // namespace ostrel::e2e
