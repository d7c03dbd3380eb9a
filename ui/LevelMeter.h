#pragma once
// A horizontal level meter: a bar as long as the RMS level and a mark at the peak, on
// a scale from kBottomDb to 0 dBFS, green up to -12 dB, yellow to -3 dB, red above.
// Shown greyed, without a bar, while no level is to be had.

#include <QWidget>

#include "sound/SoundLevel.h"

class LevelMeter : public QWidget {
  Q_OBJECT

 public:
  static constexpr float kBottomDb = -60.0f;  // the left end of the scale

  explicit LevelMeter(QWidget* parent = nullptr);

  // Shows `level` (and makes the meter available).
  void ShowLevel(SoundLevel level);
  // Shows that there is no level to be had: greyed, no bar.
  void ShowUnavailable();

  bool Available() const { return available_; }
  // How much of the scale the bar and the peak mark cover, 0..1 (0 while unavailable).
  double BarFraction() const;
  double PeakFraction() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  static double Fraction(float db);
  bool available_ = false;
  SoundLevel level_;
};
