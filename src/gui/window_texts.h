#pragma once
// The window's fixed texts, as the operator reads them. Literals are UTF-8.
#include <QString>

namespace ostrel::gui {

// Names the application on the task bar and captions its message boxes.
inline QString ApplicationTitle() { return QString::fromUtf8("Program Ostrel - Dilomová práce"); }
inline QString MainCaption() { return QString::fromUtf8("Program Ostrel"); }
QString CreditLine();
QString AboutText();  // "O programu"'s box
// The status bar while the server stops (gui/window_run.h).
inline QString StoppingLine() {
  return QString::fromUtf8(
      "Program se ukončuje: nový nákup se nepřijímá, ten, který probíhá, se dokončí; "
      "okno se pak zavře.");
}

}  // namespace ostrel::gui
