#include "gui/window_run.h"

#include <QMetaObject>

#include "app/settings.h"

namespace ostrel::gui {

TWindowRun::TWindowRun(Server& server) : server_(server) {
  const int tail = server_.Config().limits.pane_lines;
  link_ = std::make_unique<OperatorLink>(server_, static_cast<std::size_t>(tail));
  window_ = std::make_unique<TMainWindow>(*link_, tail);
  window_->SetCloseRequest([this] { BeginStop(); });
  server_.RunInThread();
  // A signal stops the engine loop; the window begins the same stop as its own close.
  QObject::connect(&watch_, &QTimer::timeout, window_.get(), [this] {
    if (server_.Stopping()) BeginStop();
  });
  watch_.start(kWatchMs);
}

TWindowRun::~TWindowRun() {
  watch_.stop();
  server_.Settle();  // the engine hands nothing over any more after this
  window_.reset();
  link_.reset();
}

void TWindowRun::BeginStop() {
  if (stopping_) return;
  stopping_ = true;
  watch_.stop();
  window_->ShowStopping();
  TMainWindow* window = window_.get();
  server_.SettleInThread([this, window] {
    // On the settling thread: over to the window's, which outlives the settling.
    QMetaObject::invokeMethod(
        window, [this] { Finished(); }, Qt::QueuedConnection);
  });
}

void TWindowRun::Finished() {
  settled_ = true;
  window_->AllowClose();
  window_->close();
  if (on_settled_) on_settled_();
}

}  // namespace ostrel::gui
