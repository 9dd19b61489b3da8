// A whole purchase driven by the demo peer while the window is open: the panes follow it line
// by line, the grids show the debit and the credit without a restart, and the event loop keeps
// answering through every pause. The screenshots of the README are taken here.
#include <QDir>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QtTest/QTest>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "e2e/child_process.h"
#include "gui/log_tab.h"
#include "gui/record_tab.h"
#include "gui/window_fixture.h"
#include "platform/cp1250.h"
#include "records/hash_code.h"

namespace ostrel::testing {
namespace {

const TestCustomer kCustomer{"Jan", "Novák", "7001011234", "tajne", "1000-1", 5000};
const TestMerchant kMerchant{"Knihkupectví U Lípy", "12345678", "CZ12345678", "2000-1", 0};

std::string ScreenshotDir() {
  if (const char* dir = std::getenv("OSTREL_SCREENSHOT_DIR"); dir && *dir) return dir;
  return std::string(OSTREL_BINARY_DIR) + "/screenshots";
}

int Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

class PurchaseWindow : public WindowFixture {};

TEST_F(PurchaseWindow, PanesFollowLineByLineAndTheLoopNeverStalls) {
  WindowSetup setup;
  setup.before_send_ms = 100;  // pauses of their own, shorter than the protocol's
  setup.after_session_key_ms = 300;
  Open(setup, {kCustomer}, {kMerchant});

  std::atomic<bool> done{false};
  e2e::CommandResult peer;
  std::vector<std::string> argv = {e2e::BuiltProgram("ostrel-peer"), "purchase", "--amount", "250"};
  for (const auto& a : CustomerPeerArgs(kCustomer)) argv.push_back(a);
  for (const auto& a : MerchantPeerArgs(kMerchant)) argv.push_back(a);
  argv = PeerArgs(argv);

  StallMeter meter;
  std::thread run([&] {
    peer = e2e::RunCommand(argv, std::chrono::seconds(90));
    done.store(true);
  });
  // While the purchase runs: the panes grow step by step, and the window answers the operator.
  std::set<int> gateway_counts;
  QTabWidget* tabs = Window().PageControl();
  QPlainTextEdit* gateway = Window().LogTab()->Pane(Role::kGateway);
  int step = 0;
  while (!done.load()) {
    QTest::qWait(15);
    gateway_counts.insert(gateway->blockCount());
    if (++step % 20 == 0) {
      tabs->setCurrentIndex((tabs->currentIndex() + 1) % 4);
      gateway->verticalScrollBar()->setValue(step % 2 ? 0 : gateway->verticalScrollBar()->maximum());
    }
  }
  run.join();
  tabs->setCurrentIndex(0);
  ASSERT_EQ(peer.status, 0) << peer.out << peer.err;
  Settle();
  EXPECT_LT(meter.LongestMs(), 100) << "the event loop was held up during the purchase";
  std::printf("longest event-loop stall during the purchase: %lld ms\n", static_cast<long long>(meter.LongestMs()));
  EXPECT_GE(gateway_counts.size(), 8u) << "the gateway's pane should grow in many steps, not at once";

  const std::string end = "--- KONEC SPOJENÍ ---";
  for (Role role : {Role::kIssuer, Role::kAcquirer, Role::kGateway}) {
    EXPECT_GE(Count(PaneLines(role), end), 1) << RoleName(role);
  }
  // The window shows the HASH codes whole; the audit log of the same lines only shortened.
  const std::string customer_hash =
      CustomerHashCode(Utf8ToCp1250(kCustomer.jmeno), Utf8ToCp1250(kCustomer.prijmeni), kCustomer.rc, kCustomer.heslo);
  const std::string merchant_hash = MerchantHashCode(Utf8ToCp1250(kMerchant.nazev), kMerchant.ico, kMerchant.dic);
  EXPECT_EQ(Count(PaneLines(Role::kIssuer), "   " + customer_hash), 1);
  EXPECT_EQ(Count(PaneLines(Role::kAcquirer), "   " + merchant_hash), 1);
  EXPECT_EQ(Count(PaneLines(Role::kGateway), "   " + customer_hash), 1);
  EXPECT_EQ(Count(PaneLines(Role::kGateway), "   " + merchant_hash), 1);
  std::ifstream log_file(Folder() + "/ostrel.log", std::ios::binary);
  const std::string log{std::istreambuf_iterator<char>(log_file), std::istreambuf_iterator<char>()};
  for (const std::string& hash : {customer_hash, merchant_hash}) {
    EXPECT_EQ(log.find(hash), std::string::npos) << hash;
    EXPECT_NE(log.find("    " + hash.substr(0, 8) + "…\n"), std::string::npos) << hash;
  }
  // The grids show the debit and the credit without a restart.
  gui::TRecordTab* customers = Window().Customers();
  gui::TRecordTab* merchants = Window().Merchants();
  auto konto = [](gui::TRecordTab* tab) {
    const GridSnapshot& s = tab->Model()->Snapshot();
    return s.rows.empty() ? std::string() : s.rows[0][static_cast<std::size_t>(s.Column("Konto"))];
  };
  ASSERT_TRUE(WaitFor([&] { return konto(customers) == "4750" && konto(merchants) == "250"; }))
      << konto(customers) << " " << konto(merchants);
  EXPECT_EQ(Utf8(customers->Edit("Konto")->text()), "4750");  // the editor shows it too

  // The screenshots, one a tab, as a person sees the window after a purchase.
  QDir().mkpath(QString::fromStdString(ScreenshotDir()));
  const char* names[4] = {"window-log.png", "window-customers.png", "window-merchants.png", "window-settings.png"};
  for (int i = 0; i < 4; ++i) {
    tabs->setCurrentIndex(i);
    QTest::qWait(30);
    QString path = QString::fromStdString(ScreenshotDir() + "/" + names[i]);
    EXPECT_TRUE(Window().grab().save(path)) << path.toStdString();
  }
}

}  // namespace
}  // namespace ostrel::testing
