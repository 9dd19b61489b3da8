/*
 * Builds both fonts from a family name plus a style hint, which guides Qt's choice of a substitute
 * if the family is missing.
 */
#include "gui/fonts.h"

namespace ostrel::gui {

QFont SansFont() {
  QFont font(QStringLiteral("Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(kFontPixels);
  return font;
}

QFont MonoFont() {
  QFont font(QStringLiteral("DejaVu Sans Mono"));
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  font.setPixelSize(kFontPixels);
  return font;
}

}  // namespace ostrel::gui
