/*
 * Derives pixel base units from a font's metrics and scales layout units by them.
 */
#include "ui/DialogUnits.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QStringList>

QFont DialogFont() {
  QFont font(QStringLiteral("IPAPGothic"), 9);
  font.setFamilies(QStringList() << QStringLiteral("IPAPGothic") << QStringLiteral("Noto Sans CJK JP"));
  font.setStyleHint(QFont::SansSerif);
  return font;
}

namespace {

// value * numerator / denominator, rounded half away from zero, for value >= 0.
int MulDiv(int value, int numerator, int denominator) {
  const long long product = static_cast<long long>(value) * numerator;
  // Adding half the denominator before dividing rounds: 7 * 6 / 4 = 10.5 gives (84 + 4) / 8 = 11.
  return static_cast<int>((2 * product + denominator) / (2 * denominator));
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const int letters =
      metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // A letters width of 312 gives (12 + 1) / 2 = 6.
  baseX_ = (letters / 26 + 1) / 2;
  baseY_ = QFontInfo(font).pixelSize();
  if (baseX_ < 1) baseX_ = 1;
  if (baseY_ < 1) baseY_ = 1;
}

int DialogUnits::X(int units) const { return MulDiv(units, baseX_, 4); }

int DialogUnits::Y(int units) const { return MulDiv(units, baseY_, 8); }

QRect DialogUnits::Rect(int x, int y, int w, int h) const {
  // Size is rounded apart from position: with baseX_ 6, X(1) + X(1) is 4 but X(2) is 3, so
  // neighbouring edges can differ by a pixel.
  return QRect(X(x), Y(y), X(w), Y(h));
}
