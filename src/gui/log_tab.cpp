/*
 * Builds three log panes and keeps each one scrolled to its newest line until the operator moves
 * away from the end. Append() adds a batch and then calls FollowEnd(), which also runs when a
 * scroll range changes or the tab is shown. The flag scrolling_ separates the code's own scroll
 * bar moves from the operator's, so it must be set around every such move here.
 */
#include "gui/log_tab.h"

#include <QGroupBox>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include "gui/fonts.h"

namespace ostrel::gui {
namespace {

struct PaneLayout {
  const char* box;
  const char* caption;
  const char* pane;
};
// Issuer, Acquirer, Payment gateway.
constexpr PaneLayout kPanes[3] = {
    {"GroupBox1", " Banka zákazníka - Issuer ", "Memo1"},
    {"GroupBox2", " Banka obchodníka - Acquirer", "Memo2"},
    {"GroupBox7", " Platební brána - Payment gateway ", "Memo3"},
};

}  // namespace

TLogTab::TLogTab(int tail_lines, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TabSheet1"));
  for (int i = 0; i < 3; ++i) {
    auto* box = new QGroupBox(QString::fromUtf8(kPanes[i].caption), this);
    box->setObjectName(QString::fromLatin1(kPanes[i].box));
    auto* pane = new QPlainTextEdit(box);
    pane->setObjectName(QString::fromLatin1(kPanes[i].pane));
    pane->setReadOnly(true);
    pane->setLineWrapMode(QPlainTextEdit::NoWrap);
    pane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pane->setFont(MonoFont());
    pane->setMaximumBlockCount(tail_lines);
    pane->setUndoRedoEnabled(false);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(pane);
    // The table's position is also the Role value that Pane() and Box() index with, so both orders
    // must agree.
    boxes_[i] = box;
    panes_[i] = pane;
    QScrollBar* bar = pane->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, i, bar](int value) {
      // With a maximum of 200, moving to 150 stops the following and moving back to 200 resumes
      // it.
      if (!scrolling_) follow_[static_cast<std::size_t>(i)] = value == bar->maximum();
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this, i] { FollowEnd(i); });
  }
}

void TLogTab::FollowEnd(int pane) {
  if (!follow_[static_cast<std::size_t>(pane)]) return;
  QScrollBar* bar = panes_[static_cast<std::size_t>(pane)]->verticalScrollBar();
  // Without the flag, a bar that moves before its range has settled could be taken for the
  // operator scrolling up.
  scrolling_ = true;
  bar->setValue(bar->maximum());
  scrolling_ = false;
}

void TLogTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  for (int i = 0; i < 3; ++i) FollowEnd(i);
}

void TLogTab::Append(Role role, const PaneBatch& batch) {
  QPlainTextEdit* pane = Pane(role);
  // Clearing comes before the empty test, so a batch with a reset and no lines still empties the
  // pane.
  if (batch.reset) pane->clear();
  if (batch.lines.empty()) return;
  QString text;
  for (std::size_t i = 0; i < batch.lines.size(); ++i) {
    if (i) text += QLatin1Char('\n');
    text += QString::fromUtf8(batch.lines[i].data(), static_cast<qsizetype>(batch.lines[i].size()));
  }
  // One paragraph append per batch; the pane follows the end unless the operator scrolled up.
  scrolling_ = true;
  pane->appendPlainText(text);
  scrolling_ = false;
  FollowEnd(static_cast<int>(role));
}

void TLogTab::TabSheet1Resize() {
  const int w = width();
  // The division rounds down and the middle box takes the remainder: a height of 400 gives 133,
  // 134 and 133.
  const int third = height() / 3;
  boxes_[0]->setGeometry(0, 0, w, third);                            // aligned to the top
  boxes_[2]->setGeometry(0, height() - third, w, third);             // aligned to the bottom
  boxes_[1]->setGeometry(0, third, w, height() - 2 * third);         // the rest
}

void TLogTab::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  TabSheet1Resize();
}

}  // namespace ostrel::gui
