/*
 * Checks how the text of ostrel.ini becomes Settings and how such a file is written back. Most
 * tests parse a literal text with IniFile::Parse and pass it to ReadSettings, which fills in
 * defaults for what is absent and throws ESettings for what it refuses. Misspelled names take
 * another path: UnknownSettings reports them as lines and does not stop the reading. The last
 * tests change and save files, and read a saved one back through the same two steps.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/ini_file.h"
#include "app/settings.h"

namespace ostrel {
namespace {

// Every value but the keys, one kind a line, so each test states them all at once.
std::string Values(const Settings& s) {
  auto on = [](bool b) { return b ? " on" : " off"; };
  // Fields are printed by position, so a field added or moved here has to be added or moved in
  // both expected texts below. The store is left out, since its instance depends on the host, and
  // has a test of its own.
  std::ostringstream o;
  o << "ports " << s.ports.send << ' ' << s.ports.wallet << ' ' << s.ports.issuer << ' '
    << s.ports.acquirer << ' ' << s.ports.gateway << ' ' << s.ports.shop << "\n"
    << "pauses " << s.before_send_ms << ' ' << s.after_session_key_ms << ' '
    << s.debit_timeout_ms << "\n"
    << "listen '" << s.listen_address << "'\n"
    << "addresses '" << s.gateway_address << "' '" << s.issuer_address << "' '"
    << s.acquirer_address << "'\n"
    << "roles" << on(s.issuer_on) << on(s.acquirer_on) << on(s.gateway_on) << "\n"
    << "limits " << s.limits.queue_datagrams << ' ' << s.limits.pane_lines << ' ' << s.limits.log_file_bytes
    << ' ' << s.limits.log_files << ' ' << s.limits.purchases << "\n"
    << "memory " << s.memory_days << "\n"
    << "stdout " << static_cast<int>(s.pane_lines_to_stdout) << "\n";
  return o.str();
}

TEST(Settings, MissingValuesTakeTheProtocolsDefaults) {
  // One key is the only input, so everything else printed is a default. A key left out reads as an
  // empty string and is no error. Send and Wallet share port 2000 by default, so equal values for
  // these two must stay allowed.
  Settings s = ReadSettings(IniFile::Parse("[Keys]\nIssuerPublicKey = abc\n"));
  EXPECT_EQ(s.keys.IssuerPublicKey, "abc");
  EXPECT_EQ(s.keys.GatewayPrivateKey, "");
  EXPECT_EQ(Values(s),
            "ports 2000 2000 2001 2002 2003 2004\n"
            "pauses 1000 2000 60000\n"
            "listen ''\n"
            "addresses '' '' ''\n"
            "roles on on on\n"
            "limits 10000 10000 10485760 5 64\n"
            "memory 7\n"
            "stdout 0\n");  // auto
}

TEST(Settings, EveryValueIsRead) {
  // Each value differs from its default where that is possible to see, and the spelling varies on
  // purpose of the check: "[ports]" and "send" in lower case, "ON" and "Yes" in mixed case, and
  // "=" with or without spaces all have to read alike. A send port of 0 and a pause of 0 are
  // valid.
  Settings s = ReadSettings(IniFile::Parse(
      "[ports]\nsend=0\nWallet = 4000\nIssuer=4001\nAcquirer=4002\nGateway=4003\nShop=4004\n"
      "[Pauses]\nBeforeSendMs=0\nAfterSessionKeyMs = 5\nDebitTimeoutMs=700\n"
      "[Network]\nListenAddress = 127.0.0.2\n"
      "[Addresses]\nGateway=127.0.0.3\nIssuer=127.0.0.4\nAcquirer=bank.example\n"
      "[Roles]\nIssuer = off\nAcquirer = ON\nGateway=off\n"
      "[Limits]\nQueueDatagrams = 50\nPaneLines=7\nLogFileBytes = 65536\nLogFiles = 2\nPurchases = 3\n"
      "[Banks]\nMemoryDays = 30\n"
      "[Log]\nPaneLinesToStdout = Yes\n"));
  EXPECT_EQ(Values(s),
            "ports 0 4000 4001 4002 4003 4004\n"
            "pauses 0 5 700\n"
            "listen '127.0.0.2'\n"
            "addresses '127.0.0.3' '127.0.0.4' 'bank.example'\n"
            "roles off on off\n"
            "limits 50 7 65536 2 3\n"
            "memory 30\n"
            "stdout 1\n");  // yes
}

TEST(Settings, UnknownSectionsAndNamesAreToldByName) {
  const IniFile ini = IniFile::Parse(
      "Stray = 1\n[Keys]\nIssuerPublicKey = a\n[Pauzes]\nBeforeSendMs = 0\n"
      "[pauses]\n; a comment\n\nbeforesendms = 0\nBeforeSend = 0\n[Roles]\nIssuer = on\nBank = off\n");
  // An unknown section is told once, without a line for the BeforeSendMs inside it. Known sections
  // are told in the program's spelling, so "[pauses]" comes out as [Pauses]. The stray value is
  // the first line of the file but comes last in the list.
  EXPECT_EQ(UnknownSettings(ini), (std::vector<std::string>{
                                      "unknown section [Pauzes] in ostrel.ini (ignored)",
                                      "unknown setting [Pauses] BeforeSend in ostrel.ini (ignored)",
                                      "unknown setting [Roles] Bank in ostrel.ini (ignored)",
                                      "setting Stray in ostrel.ini stands before any section (ignored)",
                                  }));
  EXPECT_TRUE(UnknownSettings(NewSettingsFile({})).empty()) << "the program's own file names only what it reads";
}

// The file a first run writes: every value (and every optional value left as a comment) has
// a comment line above it that says what it is.
TEST(Settings, TheWrittenFileSaysWhatEachValueIs) {
  std::istringstream text(NewSettingsFile({}).Text());
  std::string line, previous;
  int values = 0;
  while (std::getline(text, line)) {
    const bool value = line.find(" = ") != std::string::npos && line.rfind("; ", 0) != 0;
    const bool commented_value = line.rfind("; ", 0) == 0 && line.find(" = ") != std::string::npos;
    if (value || commented_value) {
      ++values;
      // A value directly below another value passes too, so a group such as the ports can share
      // one comment above its first line.
      const bool explained = previous.rfind("; ", 0) == 0 || previous.find(" = ") != std::string::npos;
      EXPECT_TRUE(explained) << line;
    } else if (line.rfind("[", 0) == 0) {
      std::string next;
      ASSERT_TRUE(std::getline(text, next));
      EXPECT_EQ(next.rfind("; ", 0), 0u) << line << " has no comment: " << next;
      // The line after a heading was taken from the stream here, so it becomes the previous line
      // for the next round. Without this the first value of a section would be compared with the
      // heading and fail.
      line = next;
    }
    previous = line;
  }
  // Guards against a text with few or no values, for which the loop would pass without checking
  // much.
  EXPECT_GT(values, 20);
}

TEST(Settings, MalformedValuesAreRefusedByName) {
  // Each text holds one fault. Port 70000 is above 65535, and "20o1" has a letter among its
  // digits. Issuer = 2002 is a valid number by itself but equals the Acquirer's default port.
  const char* bad[] = {"[Ports]\nIssuer = 20o1\n", "[Ports]\nShop = 70000\n", "[Ports]\nWallet = -1\n",
                       "[Pauses]\nBeforeSendMs = -5\n", "[Roles]\nGateway = maybe\n",
                       "[Ports]\nIssuer = 2002\n", "[Limits]\nQueueDatagrams = 0\n",
                       "[Limits]\nLogFileBytes = 100\n", "[Limits]\nLogFiles = 0\n", "[Limits]\nPaneLines = 0\n",
                       "[Limits]\nPurchases = 0\n",
                       "[Banks]\nMemoryDays = 0\n", "[Log]\nPaneLinesToStdout = sometimes\n"};
  for (const char* text : bad) {
    EXPECT_THROW(ReadSettings(IniFile::Parse(text)), ESettings) << text;
  }
  // No failure is needed here for the case where nothing is thrown, because the loop above already
  // demands ESettings for this same text. This part looks only at the message.
  try {
    ReadSettings(IniFile::Parse("[Ports]\nIssuer = 20o1\n"));
  } catch (const ESettings& e) {
    EXPECT_NE(std::string(e.what()).find("[Ports] Issuer"), std::string::npos);
  }
}

// The store: SQLite unless told; PostgreSQL needs a connection string that libpq reads and
// that holds no password (it would sit in the clear in this file); the instance defaults to
// the host's name.
TEST(Settings, TheStoreIsSqliteUnlessAConnectionWithoutPasswordIsGiven) {
  Settings plain = ReadSettings(IniFile::Parse(""));
  EXPECT_EQ(plain.store.engine, StoreEngine::kSqlite);
  EXPECT_FALSE(plain.store.instance.empty()) << "the host's name stands in";

  // The connection string has equals signs of its own, so only the first one on the line may
  // separate name from value. The engine's name is read without regard to case.
  Settings pg = ReadSettings(IniFile::Parse(
      "[Store]\nEngine = PostgreSQL\nConnection = host=/run/postgresql dbname=bank\nInstance = bank-2\n"));
  EXPECT_EQ(pg.store.engine, StoreEngine::kPostgresql);
  EXPECT_EQ(pg.store.connection, "host=/run/postgresql dbname=bank");
  EXPECT_EQ(pg.store.instance, "bank-2");

  struct Case {
    const char* text;
    const char* says;
  };
  // A password is refused in both forms libpq reads, the keyword list and the URI. The last
  // instance name has 65 characters, one over the limit, and names no engine, so the limit holds
  // for the SQLite default as well.
  const Case refused[] = {
      {"[Store]\nEngine = mysql\n", "expected sqlite or postgresql"},
      {"[Store]\nEngine = postgresql\n", "needs [Store] Connection"},
      {"[Store]\nEngine = postgresql\nConnection = dbname=bank password=hunter2\n", "may not hold a password"},
      {"[Store]\nEngine = postgresql\nConnection = postgresql://bank:hunter2@db/bank\n",
       "may not hold a password"},
      {"[Store]\nEngine = postgresql\nConnection = dbname='bank\n", "cannot be read"},
      {"[Store]\nInstance = 0123456789012345678901234567890123456789012345678901234567890123x\n",
       "longer than 64"},
  };
  for (const Case& c : refused) {
    try {
      ReadSettings(IniFile::Parse(c.text));
      // ADD_FAILURE records the failure and goes on, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ESettings& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos) << "the password is never repeated";
    }
  }
}

// A value given twice would leave the first one unread (and keygen writing the first one while
// the server reads the last): each is refused, named by its section and name.
TEST(Settings, AValueGivenTwiceInOneSectionIsRefusedByName) {
  struct Case {
    const char* text;
    const char* named;  // empty: accepted
  };
  // Names are compared without regard to case, and a section opened again later counts as the same
  // one, as [Keys] and [keys] show. A commented line does not count, nor does the same name in
  // different sections.
  const Case cases[] = {
      {"[Ports]\nIssuer = 4001\nIssuer = 4005\n", "[Ports] Issuer"},
      {"[Pauses]\nBeforeSendMs = 0\nbeforesendms = 0\n", "[Pauses] beforesendms"},
      {"[Keys]\nIssuerPublicKey = a\n[Ports]\nShop = 1\n[keys]\nIssuerPublicKey = b\n", "[Keys] IssuerPublicKey"},
      {"[Addresses]\nGateway = 127.0.0.1\n; Gateway = 127.0.0.2\n", ""},
      {"[Ports]\nGateway = 4003\n[Roles]\nGateway = on\n[Partners]\nGateway = confirms\n", ""},
  };
  for (const Case& c : cases) {
    if (!*c.named) {
      EXPECT_NO_THROW(ReadSettings(IniFile::Parse(c.text))) << c.text;
      continue;
    }
    try {
      ReadSettings(IniFile::Parse(c.text));
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ESettings& e) {
      EXPECT_NE(std::string(e.what()).find(std::string(c.named) + " is given twice"), std::string::npos)
          << e.what();
    }
  }
}

TEST(IniFile, SetReplacesInPlaceAndKeepsEverythingElse) {
  IniFile ini = IniFile::Parse("; note\n[Keys]\nIssuerPublicKey = old\n\n[Ports]\nIssuer = 1\n");
  ini.Set("Keys", "IssuerPublicKey", "new");
  ini.Set("Keys", "GatewayPublicKey", "g");
  ini.Set("Roles", "Gateway", "off");
  // The three calls cover the three places a value can land: over the old value, after the last
  // value of its section and before the blank line, or in a new section at the end with a blank
  // line before it.
  EXPECT_EQ(ini.Text(),
            "; note\n[Keys]\nIssuerPublicKey = new\nGatewayPublicKey = g\n\n[Ports]\nIssuer = 1\n"
            "\n[Roles]\nGateway = off\n");
}

TEST(IniFile, SavedFileIsPrivateAndReadsBack) {
  std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-ini-XXXXXX").string();
  std::string dir = mkdtemp(pattern.data());
  std::string path = dir + "/" + kSettingsFileName;
  {
    // A file already stands at the path with mode 0644, so Save has to narrow the mode of what was
    // there, not just create a new file privately. The inner scope closes the stream before Save
    // writes.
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
  // The mask keeps the permission bits only, as st_mode also carries the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Settings s = ReadSettings(IniFile::Load(path));
  EXPECT_EQ(s.keys.IssuerPrivateKey, "priv");
  EXPECT_EQ(s.ports.gateway, 2003);
  EXPECT_TRUE(s.gateway_on);
  EXPECT_NE(IniFile::Load(path).Get("Banks", "MemoryDays"), std::nullopt);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ostrel
