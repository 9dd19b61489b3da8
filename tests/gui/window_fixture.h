#pragma once
// The real server with its window in this process: a data folder of its own with fresh test
// keys, free loopback ports and short pauses, the engine on its own thread and the window
// under the offscreen platform. Helpers wait for what a test needs to see, never sleep.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/operator_link.h"
#include "app/server.h"
#include "e2e/test_network.h"
#include "gui/main_window.h"
#include "gui/window_run.h"

namespace ostrel::testing {

struct WindowSetup {
  int before_send_ms = 0;
  int after_session_key_ms = 0;
  bool gateway_on = true;
  std::string extra_settings;              // further ini text
  std::function<void(const std::string&)> prepare_folder;  // runs before the server starts
};

struct Ports {
  int send, wallet, issuer, acquirer, gateway, shop;
};

struct TestCustomer {
  std::string jmeno, prijmeni, rc, heslo, c_konta;
  int konto = 0;
};
struct TestMerchant {
  std::string nazev, ico, dic, c_konta;
  int konto = 0;
};

inline constexpr std::chrono::milliseconds kWait = std::chrono::seconds(20);

class WindowFixture : public ::testing::Test {
 protected:
  void TearDown() override { Close(); }

  // Starts the server and the window; the accounts are in the tables before the window opens.
  void Open(WindowSetup setup = {}, std::vector<TestCustomer> customers = {},
            std::vector<TestMerchant> merchants = {});
  void Close();

  gui::TMainWindow& Window() const { return run_->Window(); }
  gui::TWindowRun& Run() { return *run_; }
  Server& TheServer() { return *server_; }
  const Ports& PortsUsed() const { return ports_; }
  const std::string& Folder() const { return folder_; }
  const std::optional<StartFailure>& Failure() const { return failure_; }

  // Runs Work on the engine thread and waits for it.
  void OnEngine(std::function<void(TForm1&)> work);

  // The pane's text lines as the window shows them.
  std::vector<std::string> PaneLines(Role role) const;
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWait);
  // Waits until the window holds every pane line the engine has, and nothing is in flight.
  void Settle();
  // The visible message boxes' texts; Accept closes them.
  static QMessageBox* VisibleBox();
  std::string AcceptBox();

  // ostrel-peer with this server's ports (its arguments first).
  std::vector<std::string> PeerArgs(std::vector<std::string> args) const;

 private:
  std::string folder_;
  Ports ports_{};
  std::unique_ptr<Server> server_;
  std::unique_ptr<gui::TWindowRun> run_;  // the link and the window, as the program has them
  std::optional<StartFailure> failure_;
};

// The longest gap between the ticks of a 10 ms timer: how long the event loop was held up.
class StallMeter {
 public:
  StallMeter() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      qint64 now = clock_.elapsed();
      longest_ = std::max(longest_, now - last_);
      last_ = now;
    });
    clock_.start();
    timer_.start();
  }
  qint64 LongestMs() const { return longest_; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0, longest_ = 0;
};

std::vector<std::string> CustomerPeerArgs(const TestCustomer& c);
std::vector<std::string> MerchantPeerArgs(const TestMerchant& m);
std::string Utf8(const QString& text);

}  // namespace ostrel::testing
