#pragma once
// The text caret stops blinking after a while without keyboard or mouse input and
// stays drawn, as desktops do (GNOME stops it after 10 s): a window left waiting for
// a call would otherwise repaint its caret twice a second for as long as it is open.
// The next key press, click or wheel turn starts the blinking again.

#include <QObject>
#include <QTimer>

class CaretBlink : public QObject {
  Q_OBJECT

 public:
  static constexpr int kIdleMs = 10000;

  // Watches the input of the whole application (one instance at a time).
  explicit CaretBlink(int idleMs = kIdleMs, QObject* parent = nullptr);
  ~CaretBlink() override;  // the desktop's blinking again
  CaretBlink(const CaretBlink&) = delete;
  CaretBlink& operator=(const CaretBlink&) = delete;

  bool Blinking() const { return !stopped_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Stop();
  void Restart();

  int flashTime_;  // the desktop's caret period in ms; 0: the desktop does not blink
  bool stopped_ = false;
  QTimer idle_;
};
