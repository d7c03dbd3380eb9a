#pragma once
// A picture button: paints the images named after its caption with U (up),
// D (down) and X (disabled) appended, from the resource folder :/images, and
// takes the size of its up image.

#include <QAbstractButton>
#include <QPixmap>

class BitmapButton : public QAbstractButton {
  Q_OBJECT

 public:
  // Loads ":/images/<caption>U.png", "...D.png" and, where it exists, "...X.png"
  // and resizes the button to the up image. The caption stays the button's text
  // (for accessibility); it is never painted.
  BitmapButton(const QString& caption, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  // The image painted in the button's present state (for tests).
  const QPixmap& CurrentImage() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap up_;
  QPixmap down_;
  QPixmap disabled_;
};
