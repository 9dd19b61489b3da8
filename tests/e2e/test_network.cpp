#include "e2e/test_network.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace ostrel::e2e {

namespace {

// How far a list ending in "..." goes on: as many addresses as 127.0.0.1 to 127.0.0.254.
constexpr int kListLength = 254;

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Dotted(std::uint32_t host_order) {
  in_addr a{};
  a.s_addr = htonl(host_order);
  char text[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

const std::vector<std::string>& Addresses() {
  static const std::vector<std::string> list = [] {
    const char* text = std::getenv("OSTREL_TEST_ADDRESSES");
    try {
      return ParseTestAddresses(text && *text ? text : "127.0.0.1,...", kListLength);
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("OSTREL_TEST_ADDRESSES: ") + e.what());
    }
  }();
  return list;
}

}  // namespace

std::vector<std::string> ParseTestAddresses(const std::string& text, int count) {
  std::vector<std::string> items;
  for (std::size_t from = 0;;) {
    const std::size_t comma = text.find(',', from);
    items.push_back(
        Trimmed(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from)));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  const bool goes_on = items.back() == "...";
  if (goes_on) items.pop_back();
  if (items.empty()) throw std::runtime_error("no address before \"...\" in \"" + text + "\"");
  std::vector<std::uint32_t> numbers;
  for (const std::string& item : items) {
    in_addr a{};
    if (item.empty() || ::inet_pton(AF_INET, item.c_str(), &a) != 1) {
      throw std::runtime_error("\"" + item + "\" is not an IPv4 address (in \"" + text + "\")");
    }
    const std::uint32_t number = ntohl(a.s_addr);
    // The tests send to these addresses: loopback only, never out of this machine.
    if ((number >> 24) != 127) {
      throw std::runtime_error(
          item + " is not a loopback address (127.0.0.0/8); the tests send only to loopback");
    }
    for (std::uint32_t earlier : numbers) {
      if (earlier == number)
        throw std::runtime_error(item + " is given twice; each party needs an address of its own");
    }
    numbers.push_back(number);
  }
  while (goes_on && static_cast<int>(numbers.size()) < count) {
    const std::uint32_t next = numbers.back() + 1;
    if ((next >> 24) != 127) break;  // the list ends with 127.255.255.255
    for (std::uint32_t earlier : numbers) {
      if (earlier == next)
        throw std::runtime_error("going on from " + Dotted(numbers.back()) + " meets " +
                                 Dotted(next) + " again");
    }
    numbers.push_back(next);
  }
  std::vector<std::string> list;
  for (std::uint32_t number : numbers) list.push_back(Dotted(number));
  return list;
}

PortRange ParseTestPorts(const std::string& text) {
  const std::size_t dash = text.find('-');
  auto number = [&](const std::string& part) {
    const std::string digits = Trimmed(part);
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      throw std::runtime_error("\"" + text + "\" is not a port range LOW-HIGH");
    }
    const int port = std::stoi(digits);
    if (port < 1 || port > 65535)
      throw std::runtime_error("port " + digits + " is out of 1-65535 (in \"" + text + "\")");
    return port;
  };
  if (dash == std::string::npos)
    throw std::runtime_error("\"" + text + "\" is not a port range LOW-HIGH");
  const PortRange range{number(text.substr(0, dash)), number(text.substr(dash + 1))};
  if (range.high < range.low) throw std::runtime_error("\"" + text + "\" ends below its start");
  if (range.high - range.low + 1 < kFewestTestPorts) {
    throw std::runtime_error("\"" + text + "\" holds " +
                             std::to_string(range.high - range.low + 1) +
                             " ports; the tests need at least " + std::to_string(kFewestTestPorts));
  }
  return range;
}

const std::string& TestAddress(int n) {
  const std::vector<std::string>& list = Addresses();
  if (n < 1 || n > static_cast<int>(list.size())) {
    throw std::runtime_error("this test needs test address " + std::to_string(n) +
                             ", and OSTREL_TEST_ADDRESSES gives " + std::to_string(list.size()) +
                             " (end the list with \",...\" to go on one by one)");
  }
  return list[static_cast<std::size_t>(n - 1)];
}

const PortRange& TestPorts() {
  static const PortRange range = [] {
    const char* text = std::getenv("OSTREL_TEST_PORTS");
    try {
      return ParseTestPorts(text && *text ? text : "20000-32000");
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("OSTREL_TEST_PORTS: ") + e.what());
    }
  }();
  return range;
}

const std::string& ClaimFolder() {
  static const std::string folder = [] {
    const char* given = std::getenv("OSTREL_TEST_CLAIMS");
    std::string f =
        given && *given ? given : std::string(OSTREL_BINARY_DIR) + "/tests/claimed-ports";
    std::error_code ignored;
    std::filesystem::create_directories(f, ignored);
    // Open to every user of the machine: another build tree may be another user's.
    std::filesystem::permissions(f, std::filesystem::perms::all, ignored);
    return f;
  }();
  return folder;
}

}  // namespace ostrel::e2e
