/*
 * Builds the whole settings page in the constructor: one group box whose grid holds three labelled
 * edits in rows 0 to 2 and three check boxes in rows 3 to 5. The widgets go into edits_ and boxes_
 * in the order they are made, and the numbered accessors of the class rely on that order.
 */
#include "gui/settings_tab.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace ostrel::gui {

TSettingsTab::TSettingsTab(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TabSheet4"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* box = new QGroupBox(QStringLiteral(" Nastavení "), this);
  box->setObjectName(QStringLiteral("GroupBox8"));
  outer->addWidget(box);
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(8, 12, 8, 8);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(6);
  struct Row {
    const char* label;
    const char* label_name;
    const char* edit;
  };
  const Row rows[3] = {{"URL Platební brány", "Label11", "Edit1"},
                       {"URL Banky zákazníka", "Label23", "Edit2"},
                       {"URL Banky obchodníka", "Label24", "Edit3"}};
  for (int i = 0; i < 3; ++i) {
    auto* label = new QLabel(QString::fromUtf8(rows[i].label), box);
    label->setObjectName(QString::fromLatin1(rows[i].label_name));
    auto* edit = new QLineEdit(box);
    edit->setObjectName(QString::fromLatin1(rows[i].edit));
    edit->setFixedWidth(200);
    label->setBuddy(edit);
    grid->addWidget(label, i, 0);
    grid->addWidget(edit, i, 1, Qt::AlignLeft);
    edits_[static_cast<std::size_t>(i)] = edit;
  }
  // The order differs from that of the addresses: the gateway comes first among the edits but
  // third here, so CheckBox(3) belongs with Edit(1).
  const char* switches[3] = {"Banka zákazníka zapnuta", "Banka obchodníka zapnuta", "Platební brána zapnuta"};
  for (int i = 0; i < 3; ++i) {
    auto* check = new QCheckBox(QString::fromUtf8(switches[i]), box);
    check->setObjectName(QStringLiteral("CheckBox%1").arg(i + 1));
    check->setChecked(true);
    grid->addWidget(check, 3 + i, 0, 1, 2);
    boxes_[static_cast<std::size_t>(i)] = check;
  }
  // Row 6 and column 2 hold no widget; they take up the spare space, which keeps the rows packed
  // at the top left.
  grid->setRowStretch(6, 1);
  grid->setColumnStretch(2, 1);
}

}  // namespace ostrel::gui
