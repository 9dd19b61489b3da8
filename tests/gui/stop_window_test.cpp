// The window closed in the middle of a purchase: by "Konec", by its own close, by SIGTERM and by
// Ctrl+C (SIGINT), in the test's process and in the real program under the offscreen platform.
// Each time the purchase under way settles exactly as a headless server settles it: the window
// stays up, disabled, its panes following, until the server has stopped; the journal then holds
// no purchase on which money may still move, and the customer's loss is the merchant's gain.
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QtTest/QTest>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "e2e/bank_server.h"
#include "e2e/json_reader.h"
#include "gui/log_tab.h"
#include "gui/record_tab.h"
#include "gui/window_fixture.h"

namespace ostrel::testing {
namespace {

using ::testing::HasSubstr;

const TestCustomer kCustomer{"Jan", "Novák", "7001011234", "tajne", "1000-1", 5000};
const TestMerchant kMerchant{"Knihkupectví U Lípy", "12345678", "CZ12345678", "2000-1", 0};
constexpr int kAmount = 250;

int Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// The gateway's line when the customer's debit has gone to the Issuer: the purchase is under
// way, and money moves from here on.
const char kDebitSent[] = "   Peníze byly převedeny z účtu zákazníka: ";

e2e::CommandResult Ostrel(const std::string& folder, std::vector<std::string> args) {
  args.insert(args.begin(), e2e::BuiltProgram("ostrel"));
  args.push_back("--data-dir");
  args.push_back(folder);
  return e2e::RunCommand(args, std::chrono::seconds(20));
}

// The journal's purchases on which money may still move (as tests/e2e/purchase_crash counts
// them), and every purchase's stage, for the message.
std::size_t MoneyStillMoving(const std::string& folder, std::string* stages) {
  const e2e::CommandResult r = Ostrel(folder, {"purchase", "list", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const e2e::JsonValue& p : e2e::ParseJson(r.out).items) *stages += p["Stav"].Text() + "; ";
  const e2e::CommandResult open = Ostrel(folder, {"purchase", "list", "--open", "--json"});
  EXPECT_EQ(open.status, 0) << open.err;
  std::size_t moving = 0;
  for (const e2e::JsonValue& p : e2e::ParseJson(open.out).items) {
    const std::string& stage = p["Stav"].Text();
    moving += stage == "debit sent" || stage == "completed" || stage == "reversing";
  }
  return moving;
}

long long Balance(const std::string& folder, const char* table, const std::string& c_konta) {
  const e2e::CommandResult r = Ostrel(folder, {table, "list", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  const e2e::JsonValue list = e2e::ParseJson(r.out);
  const e2e::JsonValue* record = e2e::FindByAccount(list.items, c_konta);
  return record ? (*record)["Konto"].Integer() : -1;
}

// Settled, and no crown made or lost: the customer's loss is the merchant's gain, and the
// payment records add up to it (one debit, and its reversal if there is one).
void ExpectSettledAndConserved(const std::string& folder) {
  std::string stages;
  EXPECT_EQ(MoneyStillMoving(folder, &stages), 0u) << "the journal: " << stages;
  EXPECT_THAT(stages, HasSubstr("settled")) << "the purchase was under way when the window closed";
  const long long loss = kCustomer.konto - Balance(folder, "customer", kCustomer.c_konta);
  const long long gain = Balance(folder, "merchant", kMerchant.c_konta) - kMerchant.konto;
  EXPECT_EQ(loss, gain) << "the customer's loss is not the merchant's gain";
  EXPECT_TRUE(loss == 0 || loss == kAmount) << loss;
  const e2e::CommandResult payments = Ostrel(folder, {"payment", "list", "--json"});
  long long listed = 0;
  for (const e2e::JsonValue& p : e2e::ParseJson(payments.out).items) listed += p["Suma"].Integer();
  EXPECT_EQ(listed, loss) << payments.out;
}

std::vector<std::string> PurchaseArgs() {
  std::vector<std::string> args = {"purchase", "--amount", std::to_string(kAmount)};
  for (const auto& a : CustomerPeerArgs(kCustomer)) args.push_back(a);
  for (const auto& a : MerchantPeerArgs(kMerchant)) args.push_back(a);
  return args;
}

// The peer's purchase on a thread of its own, so that the test's thread runs the window.
class PeerPurchase {
 public:
  explicit PeerPurchase(std::vector<std::string> argv)
      : thread_([this, argv = std::move(argv)] {
          result_ = e2e::RunCommand(argv, std::chrono::seconds(90));
          done_.store(true);
        }) {}
  ~PeerPurchase() { Join(); }
  bool Done() const { return done_.load(); }
  const e2e::CommandResult& Join() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  e2e::CommandResult result_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class StopWindow : public WindowFixture {
 protected:
  void SetUp() override {
    WindowSetup setup;
    setup.before_send_ms = 100;  // a purchase of a few seconds: there is time to close mid-way
    setup.after_session_key_ms = 300;
    Open(setup, {kCustomer}, {kMerchant});
  }
  // Timeout: how long the peer waits for an answer (seconds).
  std::vector<std::string> PeerArgv(const std::string& timeout = "60") {
    std::vector<std::string> argv = PurchaseArgs();
    argv.insert(argv.begin(), e2e::BuiltProgram("ostrel-peer"));
    argv = PeerArgs(argv);
    *(std::find(argv.begin(), argv.end(), "--timeout") + 1) = timeout;
    return argv;
  }
  int GatewayLines() { return Window().LogTab()->Pane(Role::kGateway)->blockCount(); }
  bool DebitSent() {
    for (const std::string& line : PaneLines(Role::kGateway)) {
      if (line.rfind(kDebitSent, 0) == 0) return true;
    }
    return false;
  }
  // Waits for the stop to settle, checking on every turn that the window is still up and
  // disabled; returns how many lines the gateway's pane gained meanwhile.
  int AwaitSettledWindow() {
    const int lines_at_close = GatewayLines();
    bool always_up = true;
    EXPECT_TRUE(WaitFor(
        [&] {
          if (Run().Settled()) return true;
          always_up = always_up && Window().isVisible() && !Window().isEnabled();
          return false;
        },
        std::chrono::seconds(60)))
        << "the server did not settle";
    EXPECT_TRUE(always_up) << "the window must stay up, disabled, until the server has stopped";
    EXPECT_FALSE(Window().isVisible()) << "settled: the window closes";
    return GatewayLines() - lines_at_close;
  }
};

TEST_F(StopWindow, KonecInTheMiddleOfAPurchaseSettlesItFirst) {
  PeerPurchase peer(PeerArgv());
  ASSERT_TRUE(WaitFor([&] { return DebitSent() || peer.Done(); }, std::chrono::seconds(60)));
  ASSERT_FALSE(peer.Done()) << "the purchase ended before the window could close in it";
  // Both grids reloading as the window closes: their snapshots come back while it settles,
  // to tabs that must still be there (the crash of a window taken down before the settling).
  Window().Customers()->Reload();
  Window().Merchants()->Reload();
  Window().EndAction()->trigger();
  EXPECT_TRUE(Run().Stopping());
  EXPECT_TRUE(Window().isVisible());
  EXPECT_FALSE(Window().isEnabled());
  EXPECT_THAT(Utf8(Window().statusBar()->currentMessage()), HasSubstr("ukončuje"));
  // Closed again, and "Konec" again, while it settles: still the one stop.
  Window().close();
  Window().EndAction()->trigger();
  EXPECT_TRUE(Window().isVisible());
  const int followed = AwaitSettledWindow();
  EXPECT_GT(followed, 0) << "the gateway's pane follows the purchase to its end";
  EXPECT_GE(Count(PaneLines(Role::kGateway), "--- KONEC SPOJENÍ ---"), 1);
  const e2e::CommandResult& r = peer.Join();
  EXPECT_EQ(r.status, 0) << "the purchase under way is completed: " << r.out << r.err;
  ExpectSettledAndConserved(Folder());
}

// A signal first (the engine stops, as the handler has it), then the window's own close: the
// close only joins the stop that the signal began.
TEST_F(StopWindow, ASignalThenTheWindowsCloseSettleThePurchase) {
  PeerPurchase peer(PeerArgv());
  ASSERT_TRUE(WaitFor([&] { return DebitSent() || peer.Done(); }, std::chrono::seconds(60)));
  ASSERT_FALSE(peer.Done());
  ASSERT_TRUE(WaitFor([&] { return !Window().Customers()->Busy() && !Window().Merchants()->Busy(); }));
  TheServer().Stop();  // what SIGTERM and SIGINT do
  // The grids reload after the loop has ended and before the window has seen the signal: their
  // snapshots are handled while the purchase settles, and come back to tabs still there.
  QTest::qWait(50);
  Window().Customers()->Reload();
  Window().Merchants()->Reload();
  Window().close();
  EXPECT_TRUE(Run().Stopping());
  EXPECT_TRUE(Window().isVisible());
  AwaitSettledWindow();
  peer.Join();
  ExpectSettledAndConserved(Folder());
}

// A second signal while it settles stops at once, as on a headless server: no crash, the
// window closes, and the journal keeps what is open for the next start.
TEST_F(StopWindow, ASecondSignalWhileSettlingEndsAtOnce) {
  PeerPurchase peer(PeerArgv("5"));  // its answers may never come
  ASSERT_TRUE(WaitFor([&] { return DebitSent() || peer.Done(); }, std::chrono::seconds(60)));
  ASSERT_FALSE(peer.Done());
  Window().EndAction()->trigger();
  ASSERT_TRUE(Run().Stopping());
  QTest::qWait(50);
  TheServer().Stop();
  ASSERT_TRUE(WaitFor([&] { return Run().Settled(); }, std::chrono::seconds(10)))
      << "a second stop does not wait for the purchase";
  EXPECT_FALSE(Window().isVisible());
}

// The real program: `ostrel` with its window (offscreen), a purchase by the peer, and SIGTERM
// or SIGINT (Ctrl+C) at a step of it: when the gateway has sent the debit, or just as the Issuer
// applies it (the grids then reload while the signal comes). The window's pane lines are read
// from the audit log.
struct Cut {
  int signal;
  const char* line;  // the audit log's line (its prefix) after which the signal comes
  const char* name;
};
void PrintTo(const Cut& cut, std::ostream* out) { *out << cut.name; }
class StopProgram : public ::testing::TestWithParam<Cut> {};

TEST_P(StopProgram, ASignalInTheMiddleOfAPurchaseSettlesItAndExitsZero) {
  ASSERT_NE(std::getenv("QT_QPA_PLATFORM"), nullptr) << "run under the offscreen platform";
  e2e::ServerSetup setup;
  setup.before_send_ms = 200;
  e2e::BankServer bank(setup);  // its folder, settings and accounts; the window runs on them
  bank.Add(e2e::Customer{kCustomer.jmeno, kCustomer.prijmeni, kCustomer.rc, kCustomer.heslo,
                         kCustomer.c_konta, kCustomer.konto});
  bank.Add(e2e::Merchant{kMerchant.nazev, kMerchant.ico, kMerchant.dic, kMerchant.c_konta,
                         kMerchant.konto});
  e2e::ChildProcess window;
  window.Start({e2e::BuiltProgram("ostrel"), "--data-dir", bank.DataDir()});
  auto err_has = [&](const std::string& part) {
    return window.Err().find(part) != std::string::npos;
  };
  for (int i = 0; i < 400 && !err_has("ostrel: listening on"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(err_has("ostrel: listening on")) << window.Err();

  const std::vector<std::string> peer_argv = PurchaseArgs();  // Peer adds the bank's ports
  std::atomic<bool> peer_done{false};
  e2e::CommandResult peer;
  std::thread run([&] {
    peer = bank.Peer(peer_argv, std::chrono::seconds(60));
    peer_done.store(true);
  });
  auto log_has = [&](const std::string& part) {
    std::ifstream in(bank.DataDir() + "/ostrel.log", std::ios::binary);
    const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return log.find(part) != std::string::npos;
  };
  for (int i = 0; i < 3000 && !log_has(GetParam().line) && !peer_done.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(peer_done.load()) << "the purchase ended before the signal could come in it";
  EXPECT_EQ(window.Stop(std::chrono::seconds(60), GetParam().signal), 0) << window.Err();
  run.join();
  EXPECT_TRUE(err_has("ostrel: stopping: no new purchase is taken")) << window.Err();
  EXPECT_FALSE(err_has("left open")) << window.Err();
  EXPECT_TRUE(err_has("ostrel: stopped")) << window.Err();
  EXPECT_EQ(peer.status, 0) << "the purchase under way is completed: " << peer.out << peer.err;
  ExpectSettledAndConserved(bank.DataDir());
}

const char kGatewayDebitSent[] = "[Gateway]    Peníze byly převedeny z účtu zákazníka: ";
const char kIssuerDebits[] = "[Issuer]    Převod peněz na účet:";
INSTANTIATE_TEST_SUITE_P(
    Signals, StopProgram,
    ::testing::Values(Cut{SIGTERM, kGatewayDebitSent, "SigtermAfterTheDebitWent"},
                      Cut{SIGINT, kGatewayDebitSent, "SigintAfterTheDebitWent"},
                      Cut{SIGTERM, kIssuerDebits, "SigtermAsTheIssuerDebits"},
                      Cut{SIGINT, kIssuerDebits, "SigintAsTheIssuerDebits"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostrel::testing
