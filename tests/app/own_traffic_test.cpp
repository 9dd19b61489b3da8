/*
 * Checks which IPv4 addresses count as this host's own, first unrestricted and then under the
 * service unit's address families. The expected addresses are gathered in the test process, where
 * getifaddrs may open its netlink socket, while the questions are asked in a forked child that is
 * refused one. The child hands back a string of 1s and 0s, one per question in order, so one
 * comparison covers them.
 */
#include "app/own_traffic.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sandbox.h"

namespace ostrel {
namespace {

// This host's IPv4 addresses other than loopback, as the interfaces list them.
std::vector<std::string> InterfaceAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    if (std::string(text).rfind("127.", 0) != 0) out.emplace_back(text);
  }
  ::freeifaddrs(list);
  return out;
}

// What IsLocalIPv4 says of each address, asked in a child held to the service unit's
// address families.
std::string AnswersInSandbox(const std::vector<std::string>& addresses) {
  // The lambda runs in the child, so only the returned string reaches the test. If the child
  // fails, the text is a message such as "child failed", which matches no string of digits.
  return RunInUnitSandbox([&] {
    std::string answers;
    for (const auto& a : addresses) answers += IsLocalIPv4(a) ? '1' : '0';
    return answers;
  });
}

TEST(OwnTraffic, LoopbackAndTheInterfacesAddressesAreLocal) {
  EXPECT_TRUE(IsLocalIPv4("127.0.0.1"));
  EXPECT_TRUE(IsLocalIPv4("127.45.6.7"));  // the whole 127.0.0.0/8, bound or not
  for (const auto& a : InterfaceAddresses()) EXPECT_TRUE(IsLocalIPv4(a)) << a;
}

TEST(OwnTraffic, AddressesOfNoHostHereAreNotLocal) {
  EXPECT_FALSE(IsLocalIPv4("198.51.100.77"));  // documentation range, on no interface here
  EXPECT_FALSE(IsLocalIPv4("0.0.0.0"));
  EXPECT_FALSE(IsLocalIPv4("255.255.255.255"));
  EXPECT_FALSE(IsLocalIPv4("224.0.0.1"));
  EXPECT_FALSE(IsLocalIPv4("not an address"));
  EXPECT_FALSE(IsLocalIPv4(""));
}

TEST(OwnTraffic, TheSameAnswersUnderTheUnitsAddressFamilies) {
  ASSERT_TRUE(NetlinkRefusedInUnitSandbox()) << "the sandbox does not hold";
  std::vector<std::string> addresses = {"127.0.0.1", "127.9.9.9", "198.51.100.77", "0.0.0.0"};
  std::string expected = "1100";
  for (const auto& a : InterfaceAddresses()) {
    addresses.push_back(a);
    expected += '1';
  }
  EXPECT_EQ(AnswersInSandbox(addresses), expected);
}

TEST(OwnTraffic, OwnListenersUnderTheUnitsAddressFamilies) {
  std::vector<std::string> hosts = InterfaceAddresses();
  hosts.insert(hosts.begin(), {"127.0.0.1", "198.51.100.77"});
  std::string answers = RunInUnitSandbox([&] {
    NullSender sink;
    OwnTraffic own(sink);
    own.SetListeners("", {2001, 2002, 2003});
    std::string out;
    for (const auto& h : hosts) out += own.IsOwn(h, 2002) ? '1' : '0';
    out += own.IsOwn("127.0.0.1", 2999) ? '1' : '0';  // not one of our ports
    return out;
  });
  // The two hosts put in front answer 1 and 0, each interface address adds a 1, and port 2999 ends
  // the text with 0. With one interface address, hosts has three entries and the text is "1010".
  EXPECT_EQ(answers, "10" + std::string(hosts.size() - 2, '1') + "0");
}

}  // namespace
}  // namespace ostrel
