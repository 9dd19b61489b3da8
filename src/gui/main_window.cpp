#include "gui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>

#include "gui/error_box.h"
#include "gui/fonts.h"
#include "gui/log_tab.h"
#include "gui/on_window_thread.h"
#include "gui/record_tab.h"
#include "gui/settings_tab.h"
#include "gui/window_texts.h"

namespace ostrel::gui {
namespace {

// Lines that arrive within this time reach the panes as one batch: at most one append per
// pane and frame, however fast the datagrams come.
constexpr int kFlushMs = 20;
constexpr int kWidth = 552, kHeight = 476;

}  // namespace

QString AboutText() {
  return QString::fromUtf8(
             "Program Ostrel %1\n\n"
             "Banka zákazníka (Issuer), banka obchodníka (Acquirer) a platební brána "
             "(Payment gateway) jednoho elektronického platebního systému: nákupy peněženek "
             "u obchodů, zůstatky a výpisy zákazníků.\n\n"
             "Soubor → Konec (Ctrl+Q) ukončí server; nákup, který právě probíhá, se předtím "
             "dokončí.")
      .arg(QStringLiteral(OSTREL_VERSION));
}

QString CreditLine() {
  return QString::fromUtf8("Program Ostrel %1 — Issuer, Acquirer, Payment gateway").arg(QStringLiteral(OSTREL_VERSION));
}

TMainWindow::TMainWindow(OperatorLink& link, int tail_lines, QWidget* parent) : QMainWindow(parent), link_(link) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(MainCaption());
  setFont(SansFont());

  QMenuBar* menu = menuBar();
  menu->setObjectName(QStringLiteral("MainMenu1"));
  QMenu* file = menu->addMenu(QStringLiteral("&Soubor"));
  file->setObjectName(QStringLiteral("Soubor1"));
  file->menuAction()->setObjectName(QStringLiteral("Soubor1"));
  end_ = file->addAction(QStringLiteral("&Konec"));
  end_->setObjectName(QStringLiteral("Konec1"));
  end_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  end_->setShortcutContext(Qt::ApplicationShortcut);
  clear_ = menu->addAction(QString::fromUtf8("&Vymaž okna"));
  clear_->setObjectName(QStringLiteral("ClearMemos1"));
  about_ = menu->addAction(QStringLiteral("&O programu"));
  about_->setObjectName(QStringLiteral("About1"));
  connect(end_, &QAction::triggered, this, [this] { Konec1Click(); });
  connect(clear_, &QAction::triggered, this, [this] { ClearMemos1Click(); });
  connect(about_, &QAction::triggered, this, [this] { AboutClick(); });

  page_control_ = new QTabWidget(this);
  page_control_->setObjectName(QStringLiteral("PageControl1"));
  log_tab_ = new TLogTab(tail_lines);
  customers_ = new TRecordTab(CustomerTabLayout(), link_);
  merchants_ = new TRecordTab(MerchantTabLayout(), link_);
  settings_tab_ = new TSettingsTab;
  page_control_->addTab(log_tab_, QStringLiteral("Informace o procesu"));
  page_control_->addTab(customers_, QString::fromUtf8("Nastavení zákazníků"));
  page_control_->addTab(merchants_, QString::fromUtf8("Nastavení obchodníků"));
  page_control_->addTab(settings_tab_, QString::fromUtf8("Nastavení procesů"));
  page_control_->setCurrentIndex(0);
  setCentralWidget(page_control_);
  connect(page_control_, &QTabWidget::currentChanged, this, [this](int index) { PageControl1Change(index); });

  QStatusBar* status = statusBar();
  status->setObjectName(QStringLiteral("StatusBar1"));
  status->setSizeGripEnabled(false);
  auto* credit = new QLabel(CreditLine(), status);
  credit->setObjectName(QStringLiteral("StatusPanel1"));
  credit->setMinimumWidth(50);
  status->addWidget(credit, 1);

  for (Role role : {Role::kIssuer, Role::kAcquirer, Role::kGateway}) {
    QCheckBox* box = settings_tab_->CheckBox(static_cast<int>(role) + 1);
    connect(box, &QCheckBox::clicked, this, [this, role](bool checked) { CheckBoxClick(role, checked); });
  }
  for (int n = 1; n <= 3; ++n) {
    connect(settings_tab_->Edit(n), &QLineEdit::textEdited, this,
            [this, n](const QString& text) { link_.SetEdit(n, text.toStdString()); });
  }

  flush_.setSingleShot(true);
  flush_.setInterval(kFlushMs);
  connect(&flush_, &QTimer::timeout, this, [this] { FlushLines(); });
  link_.Watch(
      [this] {
        QMetaObject::invokeMethod(this, [this] { if (!flush_.isActive()) flush_.start(); }, Qt::QueuedConnection);
      },
      OnWindowThread<Grid>(this, [this](Grid grid) {
        (grid == Grid::kCustomers ? customers_ : merchants_)->Reload();
      }));
  link_.View(OnWindowThread<FormView>(this, [this](FormView v) { ShowView(v); }));

  resize(kWidth, kHeight);
  CenterOnScreen();
}

void TMainWindow::CenterOnScreen() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect area = screen->availableGeometry();
  // Half the window's size is taken from the area's centre: an area of 1920 by 1040 at the origin
  // has its centre at 959, 519, so the window moves to 683, 281.
  move(area.center() - QPoint(kWidth / 2, kHeight / 2));
}

void TMainWindow::ShowStartFailure(const QString& message) { ErrorBox(this, message); }

void TMainWindow::AboutClick() {
  auto* box = new QMessageBox(QMessageBox::Information, ApplicationTitle(), AboutText(),
                              QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("AboutBox"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->show();
}

void TMainWindow::closeEvent(QCloseEvent* event) {
  if (close_request_ && !may_close_) {
    event->ignore();
    close_request_();
    return;
  }
  QMainWindow::closeEvent(event);
}

void TMainWindow::ShowStopping() {
  setEnabled(false);
  statusBar()->showMessage(StoppingLine());
}

void TMainWindow::PageControl1Change(int) { link_.PageControlChange(); }

void TMainWindow::CheckBoxClick(Role role, bool checked) {
  log_tab_->Pane(role)->setEnabled(checked);  // greyed while off; its lines are kept
  link_.SetRoleOn(role, checked);
}

void TMainWindow::ShowView(const FormView& v) {
  // Entries count from 1 and the array from 0, so Edit(1) shows edits[0].
  for (int n = 1; n <= 3; ++n) settings_tab_->Edit(n)->setText(QString::fromStdString(v.edits[static_cast<std::size_t>(n - 1)]));
  for (Role role : {Role::kIssuer, Role::kAcquirer, Role::kGateway}) {
    bool on = v.role_on[static_cast<std::size_t>(role)];
    settings_tab_->CheckBox(static_cast<int>(role) + 1)->setChecked(on);
    log_tab_->Pane(role)->setEnabled(on);
  }
  view_shown_ = true;
}

void TMainWindow::FlushLines() {
  std::array<PaneBatch, 3> batches = link_.TakeLines();
  for (Role role : {Role::kIssuer, Role::kAcquirer, Role::kGateway}) {
    // Batches without lines are passed on too, since one may carry just a reset.
    log_tab_->Append(role, batches[static_cast<std::size_t>(role)]);
  }
}

}  // namespace ostrel::gui
