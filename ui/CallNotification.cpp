/*
 * Puts an incoming call's notification on the desktop in a chain of asynchronous steps: Show asks
 * the server for its capabilities, the reply leads to Notify, and the reply to that brings the id
 * kept in id_. Show numbers each request through generation_, so a reply that comes after a newer
 * Show or a Withdraw is recognised and not taken as current. The server's signals carry an id and
 * count only when it equals id_.
 */
#include "ui/CallNotification.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// How long one call to the server may take before it counts as failed.
constexpr int kCallTimeoutMs = 5000;

// True when a session bus may be there, so that no doomed connection attempt (or an
// autolaunched bus) is made.
bool SessionBusMayExist() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

QDBusConnection SessionBus() {
  // No connection is registered under this name, so the object reports itself as not connected and
  // the isConnected checks below turn each request into nothing.
  if (!SessionBusMayExist()) return QDBusConnection(QStringLiteral("fyx-no-session-bus"));
  return QDBusConnection::sessionBus();
}

}  // namespace

CallNotification::CallNotification(QObject* parent) : CallNotification(SessionBus(), parent) {}

CallNotification::CallNotification(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus) {
  if (!bus_.isConnected()) return;
  // The match names no notification id, so the slots compare ids themselves. Subscribing here,
  // before any Notify, means an early click is not missed.
  bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
               SLOT(OnActionInvoked(uint, QString)));
  bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
               SLOT(OnClosed(uint, uint)));
}

CallNotification::~CallNotification() { Withdraw(); }

void CallNotification::Show(const QString& summary, const QString& body) {
  Withdraw();
  if (!bus_.isConnected()) return;
  summary_ = summary;
  body_ = body;
  wanted_ = true;
  // wanted_ alone cannot tell two Shows apart. With a second Show before the first reply, reply 1
  // finds generation_ at 2 and stops, while reply 2 goes on to Notify.
  const int generation = ++generation_;
  const QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(ask, kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusPendingReply<QStringList> reply = *w;
    // No server (or one that does not answer): no notification.
    if (!reply.isValid() || generation != generation_ || !wanted_) return;
    Notify(reply.value().contains(QStringLiteral("actions")));
  });
}

void CallNotification::Notify(bool withActions) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  // A flat list of pairs, key then label. The key comes back in OnActionInvoked, so only the label
  // is translated.
  QStringList actions;
  if (withActions) {
    actions << QString::fromLatin1(kAnswerActionKey) << QCoreApplication::translate("CallNotification", "応答")
            << QString::fromLatin1(kDeclineActionKey) << QCoreApplication::translate("CallNotification", "拒否");
  }
  QVariantMap hints;
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(2)));  // critical: stays until withdrawn
  hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("fyx"));
  // The D-Bus signature follows from the C++ types, hence the explicit uint and int here and the
  // uchar for urgency. The first 0 asks for a new notification instead of replacing one.
  call << QStringLiteral("FYX") << uint(0) << QStringLiteral("fyx") << summary_ << body_ << actions << hints
       << int(0);  // 0: no expiry of its own; the ringing's end withdraws it
  const int generation = generation_;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, generation, withActions](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusPendingReply<uint> reply = *w;
            if (!reply.isValid()) return;
            const uint id = reply.value();
            // Withdrawn (or shown anew) while the Notify was on its way.
            if (generation != generation_ || !wanted_) {
              // id_ never held this id, so Withdraw could not close it; it must be closed from the
              // reply.
              Close(id);
              return;
            }
            id_ = id;
            emit Shown(id, withActions);
          });
}

void CallNotification::Close(uint id) {
  if (id == 0 || !bus_.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
  call << id;
  // No watcher: the reply is not looked at, and a failure changes nothing here.
  bus_.asyncCall(call, kCallTimeoutMs);
}

void CallNotification::Withdraw() {
  wanted_ = false;
  // id_ is cleared first, so a second Withdraw passes 0 and Close sends nothing.
  const uint id = id_;
  id_ = 0;
  Close(id);
}

void CallNotification::OnActionInvoked(uint id, const QString& action) {
  if (id == 0 || id != id_) return;
  if (action == QLatin1String(kAnswerActionKey)) {
    emit AnswerChosen();
  } else if (action == QLatin1String(kDeclineActionKey)) {
    emit DeclineChosen();
  }
}

void CallNotification::OnClosed(uint id, uint) {
  // Dismissed by the user or the server: the ringing window still decides.
  if (id != 0 && id == id_) id_ = 0;
}
