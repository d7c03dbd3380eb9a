#include "ui/SleepInhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>

namespace {

// True when a system bus may be there: its address is given, or its socket exists at
// the standard place. Saves a doomed connection attempt (and libdbus's leftovers of it).
bool SystemBusMayExist() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS")) return true;
  for (const char* path : {"/run/dbus/system_bus_socket", "/var/run/dbus/system_bus_socket"}) {
    if (QFileInfo::exists(QString::fromLatin1(path))) return true;
  }
  return false;
}

}  // namespace

SleepInhibitor::SleepInhibitor() {
  if (!SystemBusMayExist()) {
    QMetaObject::invokeMethod(this, &SleepInhibitor::Settled, Qt::QueuedConnection);
    return;
  }
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    QMetaObject::invokeMethod(this, &SleepInhibitor::Settled, Qt::QueuedConnection);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
  call << QStringLiteral("sleep") << QStringLiteral("FYX") << QStringLiteral("voice call")
       << QStringLiteral("block");
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
    if (reply.isValid()) lock_ = reply.value();
    w->deleteLater();
    emit Settled();
  });
}

SleepInhibitor::~SleepInhibitor() = default;
