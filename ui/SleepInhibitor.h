#pragma once
// Refuses suspension while the call window exists: a "sleep" inhibitor of
// systemd-logind in "block" mode, held as long as this object lives.

#include <QDBusUnixFileDescriptor>
#include <QObject>

class SleepInhibitor : public QObject {
  Q_OBJECT

 public:
  // Asks logind over the system bus, without waiting for the answer. Where no
  // system bus or no logind answers, the program goes on without an inhibitor.
  SleepInhibitor();
  // Closes the inhibitor's file descriptor, which lifts it.
  ~SleepInhibitor() override;

  // True once logind has handed out the inhibitor.
  bool Held() const { return lock_.isValid(); }

 signals:
  // The request has been answered (held or not).
  void Settled();

 private:
  QDBusUnixFileDescriptor lock_;
};
