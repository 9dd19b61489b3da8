#pragma once
// The window's two fonts: the platform's sans-serif where the window's text font is meant,
// and a monospaced one (DejaVu Sans Mono) for the panes and the grids' cells, both at the
// window's pixel size.
#include <QFont>

namespace ostrel::gui {

inline constexpr int kFontPixels = 11;

QFont SansFont();
QFont MonoFont();

}  // namespace ostrel::gui
