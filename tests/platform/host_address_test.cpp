/*
 * Checks that looking up a name gives one dotted IPv4 address, or an empty string when nothing
 * resolves, and that the local address equals the same lookup of this machine's host name.
 */
#include "platform/host_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

namespace ostrel {
namespace {

bool IsDottedIPv4(const std::string& text) {
  in_addr addr;
  return inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

TEST(HostAddress, NamesResolveToTheirLastAddressOrNothing) {
  EXPECT_EQ(LastIPv4Address("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(LastIPv4Address("localhost").rfind("127.", 0), 0u);
  EXPECT_EQ(LastIPv4Address("no-such-host.invalid"), "");
  EXPECT_EQ(LastIPv4Address(""), "");
}

TEST(HostAddress, LocalAddressIsTheHostNamesAddress) {
  char name[HOST_NAME_MAX + 1] = {};
  // The last byte is held back from gethostname, so a full-length name still ends in a zero.
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  std::string address = LocalAddress();
  EXPECT_EQ(address, LastIPv4Address(name));
  if (!address.empty()) {
    EXPECT_TRUE(IsDottedIPv4(address)) << address;
  }
}

}  // namespace
}  // namespace ostrel
