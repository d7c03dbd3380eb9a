/*
 * Switches the application-wide caret flash time to 0 when the idle timer runs out, and back to
 * the value read at construction on the next input or on destruction.
 */
#include "ui/CaretBlink.h"

#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

CaretBlink::CaretBlink(int idleMs, QObject* parent)
    : QObject(parent), flashTime_(QGuiApplication::styleHints()->cursorFlashTime()) {
  idle_.setSingleShot(true);
  idle_.setInterval(idleMs);
  connect(&idle_, &QTimer::timeout, this, &CaretBlink::Stop);
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
  idle_.start();
}

CaretBlink::~CaretBlink() {
  if (stopped_) QGuiApplication::styleHints()->setCursorFlashTime(flashTime_);
}

void CaretBlink::Stop() {
  // Where the desktop does not blink, stopped_ stays false, so nothing is ever set or restored.
  if (stopped_ || flashTime_ <= 0) return;
  stopped_ = true;
  // A flash time of 0 keeps the caret drawn without a timer (the edits follow
  // the change at once).
  QGuiApplication::styleHints()->setCursorFlashTime(0);
}

void CaretBlink::Restart() {
  if (stopped_) {
    stopped_ = false;
    QGuiApplication::styleHints()->setCursorFlashTime(flashTime_);
  }
  // Starting a running timer begins its interval anew, so each input postpones Stop.
  idle_.start();
}

bool CaretBlink::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::InputMethod:
      Restart();
      break;
    default:
      break;
  }
  // The event is only observed and still reaches its receiver.
  return QObject::eventFilter(watched, event);
}
