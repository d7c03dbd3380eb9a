/*
 * Draws a button as one of three pictures, chosen anew at each paint, with the disabled state
 * going before the pressed one. The pictures are loaded once, in the constructor, so a later
 * setText does not change them.
 */
#include "ui/BitmapButton.h"

#include <QPainter>
#include <QStyleOptionFocusRect>

#include "ui/Resources.h"

BitmapButton::BitmapButton(const QString& caption, QWidget* parent) : QAbstractButton(parent) {
  InitUiResources();
  setText(caption);
  const QString base = QStringLiteral(":/images/") + caption;
  up_.load(base + QStringLiteral("U.png"));
  down_.load(base + QStringLiteral("D.png"));
  disabled_.load(base + QStringLiteral("X.png"));
  // The fallbacks keep CurrentImage free of null checks: a caption without an X picture looks the
  // same disabled as enabled.
  if (down_.isNull()) down_ = up_;
  if (disabled_.isNull()) disabled_ = up_;
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_NoSystemBackground);
  resize(sizeHint());
}

QSize BitmapButton::sizeHint() const { return up_.isNull() ? QSize(16, 16) : up_.size(); }

const QPixmap& BitmapButton::CurrentImage() const {
  if (!isEnabled()) return disabled_;
  if (isDown()) return down_;
  return up_;
}

void BitmapButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, CurrentImage());
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = rect().adjusted(3, 3, -3, -3);
    focus.backgroundColor = QColor(0, 0, 128);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
  }
}
