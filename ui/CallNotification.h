#pragma once
// The desktop notification of an incoming call: org.freedesktop.Notifications over
// the session bus, with the actions 応答 and 拒否 where the notification server
// supports actions (its GetCapabilities names "actions"). Without a session bus or a
// notification server there is no notification, and no error: the ringing window is
// there anyway. Every call to the bus is asynchronous; nothing here blocks.

#include <QDBusConnection>
#include <QObject>
#include <QString>

class CallNotification : public QObject {
  Q_OBJECT

 public:
  // On the user's session bus, when there may be one: its address is given, or its
  // socket is at $XDG_RUNTIME_DIR/bus (no bus is started for it).
  explicit CallNotification(QObject* parent = nullptr);
  // On `bus` (tests give a private one).
  explicit CallNotification(const QDBusConnection& bus, QObject* parent = nullptr);
  // Withdraws the notification if one is shown.
  ~CallNotification() override;

  // Shows "<summary>" (with `body`), replacing this object's earlier notification.
  // The server's answer comes later: Shown(id) once it has taken it.
  void Show(const QString& summary, const QString& body);
  // Withdraws the notification (also one whose Notify is still on its way). Does
  // nothing when none is shown.
  void Withdraw();

  // The server's id of the notification shown, 0 when none.
  uint Id() const { return id_; }

 signals:
  // The server took the notification under `id`; `withActions` when it has the two
  // buttons.
  void Shown(uint id, bool withActions);
  // The user chose 応答 or 拒否 on the notification.
  void AnswerChosen();
  void DeclineChosen();

 private slots:
  void OnActionInvoked(uint id, const QString& action);
  void OnClosed(uint id, uint reason);

 private:
  void Notify(bool withActions);
  void Close(uint id);

  QDBusConnection bus_;
  QString summary_;
  QString body_;
  uint id_ = 0;
  bool wanted_ = false;  // shown or on its way, not withdrawn
  int generation_ = 0;   // the Show the answers on their way belong to
};

// The action keys the notification's buttons send.
inline constexpr const char* kAnswerActionKey = "answer";
inline constexpr const char* kDeclineActionKey = "decline";
