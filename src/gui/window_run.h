#pragma once
// The window over a started server, and the one way it ends: closing the window, "Konec",
// SIGTERM and Ctrl+C all begin the same stop. The window stays up, disabled and saying so, its
// panes and grids following, while the server settles the purchase under way on a thread of its
// own exactly as a headless server does (Server::SettleInThread); only then does the window
// close, and only after that are it and the link taken down. So nothing the engine hands over
// while it settles ever finds its receiver gone (gui/on_window_thread.h).
//
// Threads: the window's thread.
#include <QTimer>
#include <functional>
#include <memory>

#include "app/operator_link.h"
#include "app/server.h"
#include "gui/main_window.h"

namespace ostrel::gui {

class TWindowRun {
 public:
  // Makes the link and the window over Server (started or failed at start-up) and starts the
  // engine loop on a thread of its own. The window is not shown yet.
  explicit TWindowRun(Server& server);
  // Settles at once if no stop was begun (the server's Settle), then takes the window and the
  // link down, in that order; the owner's Server::Shutdown follows.
  ~TWindowRun();
  TWindowRun(const TWindowRun&) = delete;
  TWindowRun& operator=(const TWindowRun&) = delete;

  TMainWindow& Window() { return *window_; }
  OperatorLink& Link() { return *link_; }

  // Runs on the window's thread once the server has settled after a stop and the window has
  // closed (the window command quits its event loop there).
  void OnSettled(std::function<void()> settled) { on_settled_ = std::move(settled); }

  // The stop, whatever began it: closing the window or "Konec" (TMainWindow's close request),
  // or a signal (seen within kWatchMs). Once only; a later call does nothing.
  void BeginStop();
  bool Stopping() const { return stopping_; }
  bool Settled() const { return settled_; }

  static constexpr int kWatchMs = 200;

 private:
  void Finished();

  Server& server_;
  std::unique_ptr<OperatorLink> link_;
  std::unique_ptr<TMainWindow> window_;
  QTimer watch_;
  bool stopping_ = false;
  bool settled_ = false;
  std::function<void()> on_settled_;
};

}  // namespace ostrel::gui
