#pragma once
// Dialog units: the layout measure of the windows. Positions and sizes are given
// in units of the dialog font, so the layout grows and shrinks with the font.

#include <QFont>
#include <QRect>

// The font of every window: IPA P Gothic at 9 points, a proportional Japanese
// Gothic with the character widths of MS P Gothic, for which the layout was drawn;
// Noto Sans CJK JP where it is missing.
QFont DialogFont();

class DialogUnits {
 public:
  // Measures `font`. One horizontal unit is a quarter of its average character
  // width, taken as the width of the 52 Latin letters as dialog managers measure it:
  // (width / 26 + 1) / 2. One vertical unit is an eighth of its character height
  // (the em size in pixels): the line spacing of the Japanese faces here adds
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
