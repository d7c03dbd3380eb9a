#pragma once
// Dialog units: the layout measure of the windows. Positions and sizes are given
// in units of the dialog font, so the layout grows and shrinks with the font.

#include <QFont>
#include <QRect>

// The font of every window: Noto Sans CJK JP at 9 points, a Japanese-capable
// Gothic face in place of the original 9-point MS P Gothic.
QFont DialogFont();

class DialogUnits {
 public:
  // Measures `font`. One horizontal unit is a quarter of its average character
  // width, taken as the width of the 52 Latin letters as dialog managers measure it:
  // (width / 26 + 1) / 2. One vertical unit is an eighth of its character height
  // (the em size in pixels): the CJK fonts' line spacing adds almost half an em of
  // leading that the layout was never drawn for.
  explicit DialogUnits(const QFont& font);
  // Base units measured directly (for tests).
  DialogUnits(int baseX, int baseY) : baseX_(baseX), baseY_(baseY) {}

  // Pixels of `units` horizontal / vertical units, rounded to nearest.
  int X(int units) const;
  int Y(int units) const;
  // The pixel rectangle of a control placed at x, y with size w x h in units.
  QRect Rect(int x, int y, int w, int h) const;

  int baseX() const { return baseX_; }
  int baseY() const { return baseY_; }

 private:
  int baseX_;
  int baseY_;
};
