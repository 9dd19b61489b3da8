#pragma once
// "Informace o procesu": the three panes in their group boxes, the Issuer's at the top, the
// Payment gateway's at the bottom, each a third of the tab's height, the Acquirer's taking
// what remains. The panes are read-only, monospaced, unwrapped, with both scroll bars, and
// keep a bounded tail of their lines.
//
// Threads: the window's thread.
#include <QWidget>
#include <array>

#include "app/operator_link.h"

class QGroupBox;
class QPlainTextEdit;

namespace ostrel::gui {

class TLogTab : public QWidget {
 public:
  TLogTab(int tail_lines, QWidget* parent = nullptr);

  QPlainTextEdit* Pane(Role role) const { return panes_[static_cast<int>(role)]; }
  QGroupBox* Box(Role role) const { return boxes_[static_cast<int>(role)]; }
  // Adds a batch of a pane's lines (clearing the pane first when the batch says so).
  void Append(Role role, const PaneBatch& batch);
  // Sizes the group boxes from the tab's size.
  void TabSheet1Resize();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // A pane follows its last line until the operator scrolls away from it, also while the tab
  // is hidden (the pane's layout then catches up only when it is shown).
  void FollowEnd(int pane);
  std::array<bool, 3> follow_{true, true, true};
  bool scrolling_ = false;
  std::array<QGroupBox*, 3> boxes_{};
  std::array<QPlainTextEdit*, 3> panes_{};
};

}  // namespace ostrel::gui
