#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/ini_file.h"
#include "app/settings.h"

namespace ostrel {
namespace {

TEST(Settings, MissingValuesTakeTheProtocolsDefaults) {
  Settings s = ReadSettings(IniFile::Parse("[Keys]\nIssuerPublicKey = abc\n"));
  EXPECT_EQ(s.keys.IssuerPublicKey, "abc");
  EXPECT_EQ(s.keys.GatewayPrivateKey, "");
  EXPECT_EQ(s.ports.send, 2000);
  EXPECT_EQ(s.ports.wallet, 2000);
  EXPECT_EQ(s.ports.issuer, 2001);
  EXPECT_EQ(s.ports.acquirer, 2002);
  EXPECT_EQ(s.ports.gateway, 2003);
  EXPECT_EQ(s.ports.shop, 2004);
  EXPECT_EQ(s.before_send_ms, 1000);
  EXPECT_EQ(s.after_session_key_ms, 2000);
  EXPECT_EQ(s.debit_timeout_ms, 60000);
  EXPECT_EQ(s.listen_address, "");
  EXPECT_EQ(s.gateway_address, "");
  EXPECT_TRUE(s.issuer_on && s.acquirer_on && s.gateway_on);
}

TEST(Settings, EveryValueIsRead) {
  Settings s = ReadSettings(IniFile::Parse(
      "[ports]\nsend=0\nWallet = 4000\nIssuer=4001\nAcquirer=4002\nGateway=4003\nShop=4004\n"
      "[Pauses]\nBeforeSendMs=0\nAfterSessionKeyMs = 5\nDebitTimeoutMs=700\n"
      "[Network]\nListenAddress = 127.0.0.2\n"
      "[Addresses]\nGateway=127.0.0.3\nIssuer=127.0.0.4\nAcquirer=bank.example\n"
      "[Roles]\nIssuer = off\nAcquirer = ON\nGateway=off\n"));
  EXPECT_EQ(s.ports.send, 0);
  EXPECT_EQ(s.ports.wallet, 4000);
  EXPECT_EQ(s.ports.shop, 4004);
  EXPECT_EQ(s.before_send_ms, 0);
  EXPECT_EQ(s.after_session_key_ms, 5);
  EXPECT_EQ(s.debit_timeout_ms, 700);
  EXPECT_EQ(s.listen_address, "127.0.0.2");
  EXPECT_EQ(s.gateway_address, "127.0.0.3");
  EXPECT_EQ(s.issuer_address, "127.0.0.4");
  EXPECT_EQ(s.acquirer_address, "bank.example");
  EXPECT_FALSE(s.issuer_on);
  EXPECT_TRUE(s.acquirer_on);
  EXPECT_FALSE(s.gateway_on);
}

TEST(Settings, MalformedValuesAreRefusedByName) {
  const char* bad[] = {"[Ports]\nIssuer = 20o1\n", "[Ports]\nShop = 70000\n", "[Ports]\nWallet = -1\n",
                       "[Pauses]\nBeforeSendMs = -5\n", "[Roles]\nGateway = maybe\n",
                       "[Ports]\nIssuer = 2002\n"};
  for (const char* text : bad) {
    EXPECT_THROW(ReadSettings(IniFile::Parse(text)), ESettings) << text;
  }
  try {
    ReadSettings(IniFile::Parse("[Ports]\nIssuer = 20o1\n"));
  } catch (const ESettings& e) {
    EXPECT_NE(std::string(e.what()).find("[Ports] Issuer"), std::string::npos);
  }
}

TEST(IniFile, SetReplacesInPlaceAndKeepsEverythingElse) {
  IniFile ini = IniFile::Parse("; note\n[Keys]\nIssuerPublicKey = old\n\n[Ports]\nIssuer = 1\n");
  ini.Set("Keys", "IssuerPublicKey", "new");
  ini.Set("Keys", "GatewayPublicKey", "g");
  ini.Set("Roles", "Gateway", "off");
  EXPECT_EQ(ini.Text(),
            "; note\n[Keys]\nIssuerPublicKey = new\nGatewayPublicKey = g\n\n[Ports]\nIssuer = 1\n"
            "\n[Roles]\nGateway = off\n");
}

TEST(IniFile, SavedFileIsPrivateAndReadsBack) {
  std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-ini-XXXXXX").string();
  std::string dir = mkdtemp(pattern.data());
  std::string path = dir + "/" + kSettingsFileName;
  {
    std::ofstream old(path);
    old << "[Keys]\n";
  }
  ::chmod(path.c_str(), 0644);
  KeySettings keys;
  keys.IssuerPublicKey = "pub";
  keys.IssuerPrivateKey = "priv";
  NewSettingsFile(keys).Save(path);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Settings s = ReadSettings(IniFile::Load(path));
  EXPECT_EQ(s.keys.IssuerPrivateKey, "priv");
  EXPECT_EQ(s.ports.gateway, 2003);
  EXPECT_TRUE(s.gateway_on);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ostrel
