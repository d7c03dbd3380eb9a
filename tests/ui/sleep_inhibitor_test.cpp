// The sleep inhibitor against a stand-in of systemd-logind on a private bus
// (a dbus-daemon of the test's own, given to the program as its system bus).

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>
#include <poll.h>
#include <unistd.h>

#include "ui/SleepInhibitor.h"

// Answers Inhibit like logind: records the request, hands out the write end of a pipe.
class FakeLogind : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public:
  QStringList request;
  int readEnd = -1;

 public slots:
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                  const QString& mode) {
    request = {what, who, why, mode};
    int ends[2];
    if (pipe(ends) != 0) return QDBusUnixFileDescriptor();
    readEnd = ends[0];
    QDBusUnixFileDescriptor handed(ends[1]);  // a copy; ours is closed at once
    close(ends[1]);
    return handed;
  }
};

namespace {

// True when every write end of the pipe is closed (the inhibitor is lifted).
bool Released(int readEnd, int waitMs) {
  pollfd p{readEnd, POLLIN, 0};
  return poll(&p, 1, waitMs) == 1 && (p.revents & (POLLHUP | POLLIN)) != 0;
}

}  // namespace

class SleepInhibitorTest : public QObject {
  Q_OBJECT

 private:
  QProcess bus_;
  QString address_;

 private slots:
  void initTestCase() {
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) QSKIP("dbus-daemon is not installed");
    bus_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    QVERIFY(bus_.waitForStarted());
    QTRY_VERIFY(bus_.canReadLine());
    address_ = QString::fromLocal8Bit(bus_.readLine()).trimmed();
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address_.toLocal8Bit());
  }
  void cleanupTestCase() {
    bus_.terminate();
    bus_.waitForFinished();
  }

  void withoutLogindGoesOn() {
    SleepInhibitor inhibitor;
    QSignalSpy settled(&inhibitor, &SleepInhibitor::Settled);
    QVERIFY(settled.wait(5000));
    QVERIFY(!inhibitor.Held());
  }

  void holdsTheInhibitorWhileItLives() {
    QDBusConnection service = QDBusConnection::connectToBus(address_, "fake-logind");
    QVERIFY(service.isConnected());
    FakeLogind logind;
    QVERIFY(service.registerObject("/org/freedesktop/login1", &logind, QDBusConnection::ExportAllSlots));
    QVERIFY(service.registerService("org.freedesktop.login1"));
    {
      SleepInhibitor inhibitor;
      QSignalSpy settled(&inhibitor, &SleepInhibitor::Settled);
      QVERIFY(settled.wait(5000));
      QVERIFY(inhibitor.Held());
      QCOMPARE(logind.request, (QStringList{"sleep", "FYX", "voice call", "block"}));
      QVERIFY(logind.readEnd >= 0);
      QVERIFY(!Released(logind.readEnd, 100));
    }
    QVERIFY(Released(logind.readEnd, 2000));
    close(logind.readEnd);
    service.unregisterService("org.freedesktop.login1");
    QDBusConnection::disconnectFromBus("fake-logind");
  }
};

QTEST_MAIN(SleepInhibitorTest)
#include "sleep_inhibitor_test.moc"
