/*
 * Runs a real server and its window on a temporary data folder, so that a test can act on the
 * window and compare it with the engine. Open writes the settings, starts the server, fills the
 * tables, and then shows the window; Close takes the same things down in reverse. The engine has
 * its own thread: tests reach its form through OnEngine and turn the window's event loop through
 * WaitFor. Settle joins the two, copying the engine's lines and waiting until the panes show the
 * same.
 */
#include "gui/window_fixture.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "app/form.h"
#include "app/settings.h"
#include "e2e/bank_server.h"
#include "gui/log_tab.h"
#include "gui/record_tab.h"
#include "platform/cp1250.h"
#include "records/record_editor.h"
#include "rsa/keygen.h"

namespace ostrel::testing {
namespace {

// Six UDP ports of the tests' range, free on the tests' addresses a moment ago and claimed
// for this program, as the end-to-end tests' servers have them.
Ports FreePorts() {
  // Ports is filled by position, so this order must follow its declaration: send, wallet, issuer,
  // acquirer, gateway, shop.
  const e2e::RolePorts p = e2e::FreePorts(e2e::TestAddress(1));
  return {p.send, p.wallet, p.issuer, p.acquirer, p.gateway, p.shop};
}

// The three pairs are generated on the first call and shared by the tests of the process. Open
// takes 0 for the Issuer, 1 for the Acquirer and 2 for the gateway; another index throws.
const TRsaKeyTexts& Key(int role) {
  static const std::vector<TRsaKeyTexts> keys = [] {
    std::vector<TRsaKeyTexts> k;
    for (int i = 0; i < 3; ++i) k.push_back(GenerateRsaKeyPair());
    return k;
  }();
  return keys.at(static_cast<std::size_t>(role));
}

// As the editors save them: the fields typed into a new record, then "OK".
void Add(TRecordEditor&& editor, const std::vector<std::pair<std::string, std::string>>& fields,
         const std::string& password = "") {
  editor.New();
  for (const auto& [field, text] : fields) editor.SetField(field, text);
  // The password goes in with Ok, not as a field; merchants leave it empty.
  editor.Ok(password);
}

}  // namespace

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

void WindowFixture::Open(WindowSetup setup, std::vector<TestCustomer> customers,
                         std::vector<TestMerchant> merchants) {
  std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-gui-XXXXXX").string();
  // mkdtemp writes the real name over the X's in the string. If it fails, Open returns with
  // server_ still null, and Close then has nothing to do.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  folder_ = pattern;
  ports_ = FreePorts();
  {
    // The block closes the stream, so the file is complete before its permissions are set and the
    // server reads it.
    std::ofstream ini(folder_ + "/ostrel.ini");
    // The extra settings come last, after [Roles]: text without a section header of its own
    // continues that section.
    ini << "[Keys]\n"
        << "IssuerPublicKey=" << Key(0).PublicKey << "\nIssuerPrivateKey=" << Key(0).PrivateKey.view() << "\n"
        << "AcquirerPublicKey=" << Key(1).PublicKey << "\nAcquirerPrivateKey=" << Key(1).PrivateKey.view() << "\n"
        << "GatewayPublicKey=" << Key(2).PublicKey << "\nGatewayPrivateKey=" << Key(2).PrivateKey.view() << "\n"
        << "[Ports]\nSend=" << ports_.send << "\nWallet=" << ports_.wallet << "\nIssuer=" << ports_.issuer
        << "\nAcquirer=" << ports_.acquirer << "\nGateway=" << ports_.gateway << "\nShop=" << ports_.shop << "\n"
        << "[Pauses]\nBeforeSendMs=" << setup.before_send_ms << "\nAfterSessionKeyMs=" << setup.after_session_key_ms
        << "\n[Network]\nListenAddress=" << e2e::TestAddress(1) << "\n"
        << "[Addresses]\nGateway=" << e2e::TestAddress(1) << "\nIssuer=" << e2e::TestAddress(1)
        << "\nAcquirer=" << e2e::TestAddress(1) << "\n"
        << "[Roles]\nGateway=" << (setup.gateway_on ? "on" : "off") << "\n"
        << setup.extra_settings;
  }
  // The file holds private keys, so its owner alone may read and write it.
  std::filesystem::permissions(folder_ + "/ostrel.ini",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Runs on the finished settings and before Start, so a test can still change them or plant
  // files.
  if (setup.prepare_folder) setup.prepare_folder(folder_);

  ServerArgs args;
  args.data_dir = folder_;
  server_ = std::make_unique<Server>(args, [](const std::string&) {});
  failure_ = server_->Start();
  // A failure at kFormCreate comes after the tables are open, so the accounts are still added;
  // after an earlier failure they are skipped.
  if (!failure_ || failure_->step == StartFailure::kFormCreate) {
    // The tables are open. No loop runs yet: the tables are this thread's for the moment.
    TAccounts& accounts = server_->Form().Accounts();
    for (const auto& c : customers) {
      Add(TCustomerEditor(accounts.Customers()),
          {{"Jmeno", c.jmeno}, {"Prijmeni", c.prijmeni}, {"RC", c.rc}, {"C_Konta", c.c_konta},
           {"Konto", std::to_string(c.konto)}},
          c.heslo);
    }
    for (const auto& m : merchants) {
      Add(TMerchantEditor(accounts.Merchants()),
          {{"Nazev", m.nazev}, {"ICO", m.ico}, {"DIC", m.dic}, {"C_Konta", m.c_konta},
           {"Konto", std::to_string(m.konto)}});
    }
  }
  run_ = std::make_unique<gui::TWindowRun>(*server_);
  Window().show();
  if (failure_) Window().ShowStartFailure(QString::fromStdString(failure_->message));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window()));
  ASSERT_TRUE(WaitFor([this] { return Window().ViewShown(); }));
  // The test's body starts with panes equal to the engine's and no grid busy.
  Settle();
}

void WindowFixture::Close() {
  if (!server_) return;
  server_->Settle();
  // The list is a copy, so deleting boxes does not disturb the loop. A failed test may have left
  // one open.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (qobject_cast<QMessageBox*>(w)) delete w;
  }
  // The window run was built on *server_, so it must go before the server does.
  run_.reset();
  server_->Shutdown();
  server_.reset();
  // With an error code remove_all does not throw, so a leftover file cannot fail the teardown.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void WindowFixture::OnEngine(std::function<void(TForm1&)> work) {
  // The flag is shared because the engine may set it after a timed-out wait, when this call has
  // returned.
  auto done = std::make_shared<std::atomic<bool>>(false);
  server_->Post([work = std::move(work), done](TForm1& form) {
    work(form);
    done->store(true);
  });
  // The flag is set after the work, so what the work wrote can be read once this wait succeeds.
  ASSERT_TRUE(WaitFor([done] { return done->load(); }));
}

bool WindowFixture::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // qWaitFor handles events between its checks, so the window keeps working while the test waits.
  return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
}

std::vector<std::string> WindowFixture::PaneLines(Role role) const {
  QString text = Window().LogTab()->Pane(role)->toPlainText();
  std::vector<std::string> lines;
  // Splitting an empty text would give one empty line, and the pane would not match an engine that
  // holds none.
  if (text.isEmpty()) return lines;
  for (const QString& line : text.split(QLatin1Char('\n'))) lines.push_back(Utf8(line));
  return lines;
}

void WindowFixture::Settle() {
  // The engine may still be writing (a confirmation on its way): compare with what it holds
  // now, and again, until the window has caught up with one of its states.
  std::vector<std::string> engine[3];
  auto matches = [&] {
    for (Role role : {Role::kIssuer, Role::kAcquirer, Role::kGateway}) {
      if (PaneLines(role) != engine[static_cast<int>(role)]) return false;
    }
    return !Window().Customers()->Busy() && !Window().Merchants()->Busy();
  };
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < until) {
    OnEngine([&engine](TForm1& form) {
      for (Role role : {Role::kIssuer, Role::kAcquirer, Role::kGateway}) {
        auto& mine = engine[static_cast<int>(role)];
        mine.clear();
        // The engine keeps its lines in code page 1250, while PaneLines returns UTF-8.
        for (const std::string& line : form.Pane(role).Lines()) mine.push_back(Cp1250ToUtf8(line));
      }
    });
    // After half a second without a match the engine is asked again, up to about 40 times within
    // kWait.
    if (WaitFor(matches, std::chrono::milliseconds(500))) return;
  }
  std::string shown;
  for (Role role : {Role::kIssuer, Role::kAcquirer, Role::kGateway}) {
    auto window = PaneLines(role);
    shown += std::string(RoleName(role)) + ": window " + std::to_string(window.size()) + " lines, engine " +
             std::to_string(engine[static_cast<int>(role)].size()) + (window.empty() ? "" : ", last: " + window.back()) +
             (engine[static_cast<int>(role)].empty() ? "" : " / " + engine[static_cast<int>(role)].back()) + "\n";
  }
  FAIL() << "the panes did not catch up with the engine:\n" << shown;
}

QMessageBox* WindowFixture::VisibleBox() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
  }
  return nullptr;
}

std::string WindowFixture::AcceptBox() {
  if (!WaitFor([] { return VisibleBox() != nullptr; })) return "(no box)";
  QMessageBox* box = VisibleBox();
  EXPECT_EQ(Utf8(box->windowTitle()), "Program Ostrel - Dilomová práce");
  // The text is copied first, since the box may be gone once accepted.
  std::string text = Utf8(box->text());
  box->accept();
  // Otherwise the next AcceptBox could find this same box again.
  WaitFor([] { return VisibleBox() == nullptr; });
  return text;
}

std::vector<std::string> WindowFixture::PeerArgs(std::vector<std::string> args) const {
  // The roles share one address and differ by port. The common options follow the caller's
  // arguments, which begin with the peer's command.
  const std::vector<std::string> common = {
      "--issuer", e2e::TestAddress(1), "--acquirer", e2e::TestAddress(1), "--gateway", e2e::TestAddress(1),
      "--wallet-address", e2e::TestAddress(1), "--shop-address", e2e::TestAddress(1),
      "--issuer-port", std::to_string(ports_.issuer), "--acquirer-port", std::to_string(ports_.acquirer),
      "--gateway-port", std::to_string(ports_.gateway), "--wallet-port", std::to_string(ports_.wallet),
      "--shop-port", std::to_string(ports_.shop), "--timeout", "60"};
  args.insert(args.end(), common.begin(), common.end());
  return args;
}

std::vector<std::string> CustomerPeerArgs(const TestCustomer& c) {
  return {"--jmeno", c.jmeno, "--prijmeni", c.prijmeni, "--rc", c.rc, "--heslo", c.heslo};
}

std::vector<std::string> MerchantPeerArgs(const TestMerchant& m) {
  return {"--nazev", m.nazev, "--ico", m.ico, "--dic", m.dic};
}

}  // namespace ostrel::testing
