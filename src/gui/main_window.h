#pragma once
// The operator's window over one server: the menu ("Soubor" with "Konec" on Ctrl+Q, "Vymaž okna",
// "O programu"; each with its Alt mnemonic),
// the four tabs and the status bar. It shows what the link hands it and forwards the
// operator's actions to it; no protocol or table logic lives here.
//
// Threads: the window's thread. It must be taken down only after the engine loop has ended and
// the purchase under way has settled (gui/window_run.h does it in that order).
#include <QMainWindow>
#include <QTimer>
#include <functional>

#include "app/operator_link.h"

class QAction;
class QLabel;
class QTabWidget;

namespace ostrel::gui {

class TLogTab;
class TRecordTab;
class TSettingsTab;

class TMainWindow : public QMainWindow {
 public:
  // TailLines: the lines each pane keeps ([Limits] PaneLines).
  TMainWindow(OperatorLink& link, int tail_lines, QWidget* parent = nullptr);

  // A start-up step failed: its message in a box; the window shows what was done.
  void ShowStartFailure(const QString& message);

  // With a close request set, closing the window ("Konec", the title bar's button) only asks
  // for the stop (gui/window_run.h) until AllowClose; without one it closes.
  void SetCloseRequest(std::function<void()> request) { close_request_ = std::move(request); }
  void AllowClose() { may_close_ = true; }
  // The stop has begun: the window stays, disabled, its panes following, and says why.
  void ShowStopping();

  void Konec1Click() { close(); }
  void ClearMemos1Click() { link_.ClearPanes(); }
  void AboutClick();  // "O programu": the name, the version and what the program is
  void PageControl1Change(int index);
  void CheckBoxClick(Role role, bool checked);

  QTabWidget* PageControl() const { return page_control_; }
  TLogTab* LogTab() const { return log_tab_; }
  TRecordTab* Customers() const { return customers_; }
  TRecordTab* Merchants() const { return merchants_; }
  TSettingsTab* SettingsTab() const { return settings_tab_; }
  QAction* ClearAction() const { return clear_; }
  QAction* EndAction() const { return end_; }
  QAction* AboutAction() const { return about_; }
  // Whether the settings tab shows the server's values yet.
  bool ViewShown() const { return view_shown_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void FlushLines();
  void ShowView(const FormView& view);
  void CenterOnScreen();

  OperatorLink& link_;
  QTabWidget* page_control_ = nullptr;
  TLogTab* log_tab_ = nullptr;
  TRecordTab* customers_ = nullptr;
  TRecordTab* merchants_ = nullptr;
  TSettingsTab* settings_tab_ = nullptr;
  QAction* clear_ = nullptr;
  QAction* end_ = nullptr;
  QAction* about_ = nullptr;
  QTimer flush_;
  bool view_shown_ = false;
  std::function<void()> close_request_;
  bool may_close_ = false;
};

}  // namespace ostrel::gui
