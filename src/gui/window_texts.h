#pragma once
// The window's fixed texts, as the operator reads them. Literals are UTF-8.
#include <QString>

namespace ostrel::gui {

// Names the application on the task bar and captions its message boxes.
inline QString ApplicationTitle() { return QString::fromUtf8("Program Ostrel - Dilomová práce"); }
inline QString MainCaption() { return QString::fromUtf8("Program Ostrel"); }
QString CreditLine();

}  // namespace ostrel::gui
