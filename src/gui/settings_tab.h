#pragma once
// "Nastavení procesů": the three role addresses and the three role switches in one group box.
//
// Threads: the window's thread.
#include <QWidget>
#include <array>

class QCheckBox;
class QLineEdit;

namespace ostrel::gui {

class TSettingsTab : public QWidget {
 public:
  explicit TSettingsTab(QWidget* parent = nullptr);
  // Edit1 (gateway), Edit2 (Issuer), Edit3 (Acquirer).
  QLineEdit* Edit(int n) const { return edits_[static_cast<std::size_t>(n - 1)]; }
  // CheckBox1 (Issuer), CheckBox2 (Acquirer), CheckBox3 (gateway).
  QCheckBox* CheckBox(int n) const { return boxes_[static_cast<std::size_t>(n - 1)]; }

 private:
  std::array<QLineEdit*, 3> edits_{};
  std::array<QCheckBox*, 3> boxes_{};
};

}  // namespace ostrel::gui
