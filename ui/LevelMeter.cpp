/*
 * Draws a sound level as a coloured bar with a peak mark. ShowLevel and ShowUnavailable only store
 * state and request a repaint; paintEvent then does the drawing. Bar, zone borders and mark all go
 * through Fraction, so they share one scale.
 */
#include "ui/LevelMeter.h"

#include <QPainter>
#include <algorithm>

namespace {

constexpr float kYellowDb = -12.0f;
constexpr float kRedDb = -3.0f;

}  // namespace

LevelMeter::LevelMeter(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LevelMeter::ShowLevel(SoundLevel level) {
  // An unchanged level costs no repaint, but the first one after ShowUnavailable always gets
  // through.
  if (available_ && level.peakDb == level_.peakDb && level.rmsDb == level_.rmsDb) return;
  available_ = true;
  level_ = level;
  update();
}

void LevelMeter::ShowUnavailable() {
  if (!available_) return;
  available_ = false;
  level_ = SoundLevel{};
  update();
}

// Linear in dB and clamped: -60 gives 0, -12 gives 48/60 = 0.8, and anything above 0 gives 1.
double LevelMeter::Fraction(float db) { return std::clamp((double(db) - kBottomDb) / -kBottomDb, 0.0, 1.0); }

double LevelMeter::BarFraction() const { return available_ ? Fraction(level_.rmsDb) : 0.0; }

double LevelMeter::PeakFraction() const { return available_ ? Fraction(level_.peakDb) : 0.0; }

QSize LevelMeter::sizeHint() const {
  const int h = fontMetrics().height();
  return {h * 12, h};
}

void LevelMeter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect frame = rect().adjusted(0, 0, -1, -1);
  const QPalette& pal = palette();
  p.fillRect(frame, available_ ? pal.color(QPalette::Base) : pal.color(QPalette::Window));
  p.setPen(pal.color(QPalette::Mid));
  p.drawRect(frame);
  if (!available_) return;
  const QRect inner = frame.adjusted(2, 2, -1, -1);
  const auto at = [&](float db) { return inner.left() + int(Fraction(db) * inner.width() + 0.5); };
  const int end = at(level_.rmsDb);
  // The three zones, each drawn as far as the bar reaches.
  const struct {
    float from, to;
    QColor color;
  } zones[] = {{kBottomDb, kYellowDb, QColor(0x2e, 0xa0, 0x43)},
               {kYellowDb, kRedDb, QColor(0xe0, 0xb0, 0x10)},
               {kRedDb, 0.0f, QColor(0xd0, 0x30, 0x20)}};
  for (const auto& z : zones) {
    // With an inner width of 100 and an RMS of -6 dB the bar ends at 90: green fills 0 to 80,
    // yellow 80 to 90, and red, starting at 95, is skipped.
    const int left = at(z.from), right = std::min(end, at(z.to));
    if (right > left) p.fillRect(QRect(left, inner.top(), right - left, inner.height()), z.color);
  }
  if (level_.peakDb > kBottomDb) {
    // At 0 dB the position is one pixel past the inner edge, so it is pulled back.
    const int x = std::min(at(level_.peakDb), inner.right());
    p.fillRect(QRect(x - 1, inner.top(), 2, inner.height()), pal.color(QPalette::WindowText));
  }
}
