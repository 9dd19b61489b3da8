/*
 * Builds the message box on the heap and returns at once after showing it; it deletes itself when
 * closed, and blocks the parent's window or, without a parent, the whole application.
 */
#include "gui/error_box.h"

#include <QMessageBox>

#include "gui/window_texts.h"

namespace ostrel::gui {

void ErrorBox(QWidget* parent, const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Critical, ApplicationTitle(), text, QMessageBox::Ok, parent);
  box->setObjectName(QStringLiteral("ErrorBox"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  box->show();
}

}  // namespace ostrel::gui
