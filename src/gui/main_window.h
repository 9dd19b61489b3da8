#pragma once
// The operator's window over one server: the menu ("Soubor" with "Konec", "Vymaž okna"),
// the four tabs and the status bar. It shows what the link hands it and forwards the
// operator's actions to it; no protocol or table logic lives here.
//
// Threads: the window's thread. It must be taken down only after the engine loop has ended.
#include <QMainWindow>
#include <QTimer>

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

  void Konec1Click() { close(); }
  void ClearMemos1Click() { link_.ClearPanes(); }
  void PageControl1Change(int index);
  void CheckBoxClick(Role role, bool checked);

  QTabWidget* PageControl() const { return page_control_; }
  TLogTab* LogTab() const { return log_tab_; }
  TRecordTab* Customers() const { return customers_; }
  TRecordTab* Merchants() const { return merchants_; }
  TSettingsTab* SettingsTab() const { return settings_tab_; }
  QAction* ClearAction() const { return clear_; }
  QAction* EndAction() const { return end_; }
  // Whether the settings tab shows the server's values yet.
  bool ViewShown() const { return view_shown_; }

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
  QTimer flush_;
  bool view_shown_ = false;
};

}  // namespace ostrel::gui
