#pragma once
// An error shown to the operator: a box captioned with the application title that does not
// hold up the window (the panes keep running behind it).
//
// Threads: the window's thread.
#include <QString>

class QWidget;

namespace ostrel::gui {

void ErrorBox(QWidget* parent, const QString& text);

}  // namespace ostrel::gui
