// The ringing of an incoming call: the ringing window (answer, decline, Escape, the
// ring time running out, shortened here), the ringing between the link and the call
// window (status lines, unansweredCaller, the call ended on a decline), the call
// window's menu item that puts the caller on the allow list, and the desktop
// notification against a stand-in notification server on a private session bus.

#include <arpa/inet.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include "link/LinkControl.h"
#include "settings/AllowList.h"
#include "TestSupport.h"
#include "ui/CExtendedSettingDlg.h"
#include "ui/CIncomingCallDlg.h"
#include "ui/CVoiceDlg.h"
#include "ui/CallNotification.h"
#include "ui/ExtSettingsFile.h"
#include "ui/IncomingCall.h"
#include "ui/StatusBox.h"

namespace {

uint32_t Address(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

}  // namespace

// Answers like a notification server: its capabilities as the test sets them, every
// Notify and CloseNotification recorded; ActionInvoked is sent on the test's word.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  QStringList capabilities;
  QStringList actions;  // of the last Notify
  QString summary;
  QVariantMap hints;
  int notified = 0;
  QList<uint> closed;
  uint nextId = 41;

 public slots:
  QStringList GetCapabilities() { return capabilities; }
  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summaryText, const QString& body,
              const QStringList& actionList, const QVariantMap& hintMap, int timeout) {
    Q_UNUSED(app) Q_UNUSED(replaces) Q_UNUSED(icon) Q_UNUSED(body) Q_UNUSED(timeout)
    ++notified;
    summary = summaryText;
    actions = actionList;
    hints = hintMap;
    return ++nextId;
  }
  void CloseNotification(uint id) { closed.append(id); }

 signals:
  void ActionInvoked(uint id, const QString& action);
  void NotificationClosed(uint id, uint reason);
};

class IncomingCallTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<ScratchDir> scratch_;
  QProcess bus_;
  QString busAddress_;

  // The ringing as the call window has it, with the call's end counted.
  struct Ringing {
    StatusBox box;
    int ended = 0;
    IncomingCall incoming{box, [this] { ++ended; }};
    Ringing() { incoming.ringTimeoutMs = 60000; }
  };

  static QStringList Lines(const StatusBox& box) { return box.Text().split('\n', Qt::SkipEmptyParts); }

 private slots:
  void init() {
    scratch_ = std::make_unique<ScratchDir>();
    ResetProcessState();
    unansweredCaller.store(0);
  }
  void cleanup() {
    unansweredCaller.store(0);
    scratch_.reset();
  }

  // -- the ringing window
  void windowButtonsAndKeys_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<bool>("timedOut");
    QTest::newRow("応答") << "answer" << true << false;
    QTest::newRow("拒否") << "decline" << false << false;
    QTest::newRow("Escape") << "escape" << false << false;
    QTest::newRow("the close box") << "close" << false << false;
    QTest::newRow("no answer in the ring time") << "wait" << false << true;
  }
  void windowButtonsAndKeys() {
    QFETCH(QString, how);
    QFETCH(bool, answered);
    QFETCH(bool, timedOut);
    CIncomingCallDlg window("10.0.0.3", how == "wait" ? 200 : 60000);
    QSignalSpy answers(&window, &CIncomingCallDlg::Answered);
    QSignalSpy declines(&window, &CIncomingCallDlg::Declined);
    QCOMPARE(window.label()->text(), QString::fromUtf8("10.0.0.3 から着信"));
    QCOMPARE(window.windowTitle(), QString::fromUtf8("着信"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.ringTimer().isActive());
    if (how == "answer") window.answerButton()->click();
    if (how == "decline") window.declineButton()->click();
    if (how == "escape") QTest::keyClick(&window, Qt::Key_Escape);
    if (how == "close") window.close();
    if (how == "wait") QVERIFY(declines.wait(5000));
    QCOMPARE(answers.count(), answered ? 1 : 0);
    QCOMPARE(declines.count(), answered ? 0 : 1);
    if (!answered) QCOMPARE(declines.first().first().toBool(), timedOut);
    QVERIFY(!window.isVisible());
    QVERIFY(!window.ringTimer().isActive());
    // Whatever came first decided: nothing after it counts.
    window.answerButton()->click();
    window.declineButton()->click();
    QTest::qWait(300);
    QCOMPARE(answers.count() + declines.count(), 1);
  }

  // Enter answers nothing by chance, nor Space typed into a ringing window that took
  // the focus on its own.
  void enterDoesNotAnswer() {
    CIncomingCallDlg window("10.0.0.3");
    QSignalSpy answers(&window, &CIncomingCallDlg::Answered);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_Return);
    QWidget* focused = QApplication::focusWidget();
    QVERIFY(focused != window.answerButton());
    QTest::keyClick(focused ? focused : &window, Qt::Key_Space);
    QCOMPARE(answers.count(), 0);
  }

  // A call that rings while the about box or 拡張設定 is open can be answered: they
  // hold up only the call window.
  void answerableWhileADialogIsOpen_data() {
    QTest::addColumn<bool>("about");
    QTest::newRow("拡張設定") << false;
    QTest::newRow("about box") << true;
  }
  void answerableWhileADialogIsOpen() {
    QFETCH(bool, about);
    CVoiceDlg window(fake::Link(), fake::Parts());
    window.OnInitDialog();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    bool answered = false;
    bool windowModal = false;
    QTimer::singleShot(0, &window, [&] {
      // An application-modal dialog would block the ringing window for the user's
      // clicks and keys (the test's own clicks are not held up by modality).
      if (QWidget* dialog = QApplication::activeModalWidget()) windowModal = dialog->windowModality() == Qt::WindowModal;
      unansweredCaller.store(Address("10.0.0.3"));
      window.OnPeerCalled();
      QPointer<CIncomingCallDlg> ringing = window.incoming().window();
      if (ringing && QTest::qWaitForWindowExposed(ringing)) {
        QTest::mouseClick(ringing->answerButton(), Qt::LeftButton);
        answered = !window.incoming().Ringing();
      }
      if (QWidget* dialog = QApplication::activeModalWidget()) dialog->close();
    });
    if (about)
      window.OnAbout();
    else
      window.OnExtendedSettings();
    QVERIFY(windowModal);
    QVERIFY(answered);
    QCOMPARE(unansweredCaller.load(), 0u);
  }

  // -- the ringing
  void noRingForACallerAnsweredAtOnce() {
    Ringing r;
    r.incoming.PeerCalled();
    QVERIFY(!r.incoming.Ringing());
    QVERIFY(r.incoming.window() == nullptr);
    QCOMPARE(r.box.Text(), QString());
  }

  void answerLetsBothSidesBeHeard() {
    Ringing r;
    unansweredCaller.store(Address("10.0.0.3"));
    r.incoming.PeerCalled();
    QVERIFY(r.incoming.Ringing());
    QCOMPARE(r.incoming.Caller(), Address("10.0.0.3"));
    QVERIFY(r.incoming.window() != nullptr);
    QTRY_VERIFY(r.incoming.window()->isVisible());
    r.incoming.window()->answerButton()->click();
    QCOMPARE(unansweredCaller.load(), 0u);
    QVERIFY(!r.incoming.Ringing());
    QVERIFY(r.incoming.window() == nullptr);
    QCOMPARE(r.ended, 0);
    QCOMPARE(Lines(r.box), (QStringList{"Incoming call from 10.0.0.3.", "Answered the call from 10.0.0.3."}));
  }

  void declineEndsTheCallAndHoldsSilenceUntilItHasClosed_data() {
    QTest::addColumn<bool>("timeOut");
    QTest::addColumn<QString>("line");
    QTest::newRow("拒否") << false << "Declined the call from 10.0.0.3.";
    QTest::newRow("ring time") << true << "Declined the call from 10.0.0.3 (no answer within 30 s).";
  }
  void declineEndsTheCallAndHoldsSilenceUntilItHasClosed() {
    QFETCH(bool, timeOut);
    QFETCH(QString, line);
    Ringing r;
    if (timeOut) r.incoming.ringTimeoutMs = 200;
    unansweredCaller.store(Address("10.0.0.3"));
    r.incoming.PeerCalled();
    if (timeOut) {
      QTRY_COMPARE_WITH_TIMEOUT(r.ended, 1, 5000);
    } else {
      r.incoming.window()->declineButton()->click();
      QCOMPARE(r.ended, 1);
    }
    QVERIFY(!r.incoming.Ringing());
    // Nothing of either side is heard while the connections close.
    QCOMPARE(unansweredCaller.load(), Address("10.0.0.3"));
    r.incoming.LinkClosed();
    QCOMPARE(unansweredCaller.load(), 0u);
    QCOMPARE(Lines(r.box), (QStringList{"Incoming call from 10.0.0.3.", line}));
    QCOMPARE(r.ended, 1);
  }

  // The caller hangs up while it rings: the window goes without a word.
  void callerGoneEndsTheRinging() {
    Ringing r;
    unansweredCaller.store(Address("10.0.0.3"));
    r.incoming.PeerCalled();
    QPointer<CIncomingCallDlg> window = r.incoming.window();
    r.incoming.LinkClosed();
    QVERIFY(!r.incoming.Ringing());
    QTRY_VERIFY(window.isNull());
    QCOMPARE(unansweredCaller.load(), 0u);
    QCOMPARE(r.ended, 0);
    QCOMPARE(Lines(r.box), QStringList{"Incoming call from 10.0.0.3."});
  }

  // -- the call window: no levels while it rings; the menu puts the caller on the list
  void callWindowPutsTheCallerOnTheAllowList() {
    CVoiceDlg window(fake::Link(), fake::Parts());
    window.OnInitDialog();
    const auto itemTexts = [&] {
      std::unique_ptr<QMenu> menu(window.CreateSystemMenu(&window));
      QStringList texts;
      for (QAction* a : menu->actions()) texts << a->text();
      return texts;
    };
    const QString item = QString::fromUtf8(kAllowCallerItemText);
    QVERIFY(!itemTexts().contains(item));  // nobody calls

    unansweredCaller.store(Address("10.0.0.3"));
    window.OnPeerCalled();
    QVERIFY(window.incoming().Ringing());
    QVERIFY(itemTexts().contains(item));
    std::unique_ptr<QMenu> menu(window.CreateSystemMenu(&window));
    for (QAction* a : menu->actions())
      if (a->text() == item) a->trigger();
    QCOMPARE(extSettings.allowList, std::vector<uint32_t>{Address("10.0.0.3")});
    QVERIFY(ReadWholeFile(scratch_->File(kExtSettingsFileName)).contains("allow=10.0.0.3\n"));
    QVERIFY(window.statusBox()->Text().contains("Put 10.0.0.3 on the allow list."));
    QVERIFY(!itemTexts().contains(item));  // on the list now

    // The host of a call under way, answered at once, is offered as well.
    window.OnLinkClosed();
    QVERIFY(!window.incoming().Ringing());
    fake::linkConnected = true;
    fake::linkPeer = Address("10.0.0.7");
    QVERIFY(itemTexts().contains(item));
  }

  // -- 着信 in the extended settings: shows the values in force; OK saves and puts in
  // force the mode and the list; a list with anything but IPv4 addresses is refused
  // with a message, the dialog stays open and nothing changes.
  void extendedSettingsCalls_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QString>("allowLine");
    QTest::newRow("ring, two") << 1 << " 10.0.0.3,10.0.0.4 " << true << "allow=10.0.0.3, 10.0.0.4";
    QTest::newRow("allowlist, one") << 2 << "192.168.1.20" << true << "allow=192.168.1.20";
    QTest::newRow("all, none") << 0 << "" << true << "allow=";
    QTest::newRow("a short address") << 2 << "10.0.0.3, 10.0.0" << false << "";
    QTest::newRow("a host name") << 1 << "fyx.example" << false << "";
    QTest::newRow("an empty item") << 1 << "10.0.0.3,,10.0.0.4" << false << "";
  }
  void extendedSettingsCalls() {
    QFETCH(int, mode);
    QFETCH(QString, typed);
    QFETCH(bool, saved);
    QFETCH(QString, allowLine);
    QStringList messages;
    CExtendedSettingDlg::SetMessageSink([&](QWidget*, const QString& text) { messages << text; });
    extSettings.answerMode = AnswerMode::kRing;
    extSettings.allowList = *ParseAllowList("10.0.0.7, 10.0.0.8");
    const ExtSettings before = extSettings;
    CExtendedSettingDlg dialog;
    QCOMPARE(dialog.answerModeBox()->currentData().toInt(), int(AnswerMode::kRing));
    QCOMPARE(dialog.answerModeBox()->count(), 3);
    QCOMPARE(dialog.allowListEdit()->text(), QString("10.0.0.7, 10.0.0.8"));
    dialog.show();
    dialog.answerModeBox()->setCurrentIndex(mode);
    dialog.allowListEdit()->setText(typed);
    dialog.okButton()->click();
    CExtendedSettingDlg::SetMessageSink(nullptr);
    if (saved) {
      QCOMPARE(messages, QStringList());
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
      QCOMPARE(int(extSettings.answerMode), mode);
      const QByteArray file = ReadWholeFile(scratch_->File(kExtSettingsFileName));
      QVERIFY2(file.contains("\n" + allowLine.toUtf8() + "\n"), file.constData());
      QVERIFY(file.contains(QByteArray("answer=") + kAnswerModeNames[mode].text + "\n"));
    } else {
      QCOMPARE(messages, QStringList{QString::fromUtf8(kAllowListInvalidText)});
      QVERIFY(dialog.isVisible());
      QCOMPARE(int(extSettings.answerMode), int(before.answerMode));
      QCOMPARE(extSettings.allowList, before.allowList);
      QVERIFY(!QFile::exists(scratch_->File(kExtSettingsFileName)));
    }
  }

  // -- the notification
  void notificationOnAPrivateBus() {
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) QSKIP("dbus-daemon is not installed");
    bus_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!bus_.waitForStarted(5000)) QSKIP("dbus-daemon could not be started");
    QTRY_VERIFY_WITH_TIMEOUT(bus_.canReadLine(), 5000);
    busAddress_ = QString::fromLocal8Bit(bus_.readLine()).trimmed();

    QDBusConnection client = QDBusConnection::connectToBus(busAddress_, "fyx-client");
    QVERIFY(client.isConnected());

    // No server on the bus: no notification, and nothing goes wrong.
    {
      CallNotification nobody(client);
      QSignalSpy shown(&nobody, &CallNotification::Shown);
      nobody.Show("10.0.0.3 から着信", "FYX");
      QVERIFY(!shown.wait(1000));
      QCOMPARE(nobody.Id(), 0u);
    }

    QDBusConnection service = QDBusConnection::connectToBus(busAddress_, "fake-notifications");
    QVERIFY(service.isConnected());
    FakeNotifications server;
    QVERIFY(service.registerObject("/org/freedesktop/Notifications", &server,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    QVERIFY(service.registerService("org.freedesktop.Notifications"));

    // A server with actions: the two buttons, and what the user picks comes back.
    server.capabilities = {"body", "actions"};
    {
      CallNotification n(client);
      QSignalSpy shown(&n, &CallNotification::Shown);
      QSignalSpy answer(&n, &CallNotification::AnswerChosen);
      QSignalSpy decline(&n, &CallNotification::DeclineChosen);
      n.Show(IncomingCallText("10.0.0.3"), "FYX");
      QVERIFY(shown.wait(5000));
      QCOMPARE(shown.first().at(1).toBool(), true);
      const uint id = n.Id();
      QCOMPARE(id, server.nextId);
      QCOMPARE(server.summary, QString::fromUtf8("10.0.0.3 から着信"));
      QCOMPARE(server.actions, (QStringList{"answer", QString::fromUtf8("応答"), "decline", QString::fromUtf8("拒否")}));
      emit server.ActionInvoked(id + 100, "answer");  // another program's notification
      emit server.ActionInvoked(id, "decline");
      QVERIFY(decline.wait(5000));
      QCOMPARE(answer.count(), 0);
      emit server.ActionInvoked(id, "answer");
      QVERIFY(answer.wait(5000));
      n.Withdraw();
      QTRY_COMPARE_WITH_TIMEOUT(server.closed, QList<uint>{id}, 5000);
      QCOMPARE(n.Id(), 0u);
    }

    // A server without actions: the notification alone, no buttons.
    server.capabilities = {"body"};
    server.closed.clear();
    {
      CallNotification n(client);
      QSignalSpy shown(&n, &CallNotification::Shown);
      n.Show(IncomingCallText("10.0.0.9"), "FYX");
      QVERIFY(shown.wait(5000));
      QCOMPARE(shown.first().at(1).toBool(), false);
      QCOMPARE(server.actions, QStringList());
      const uint id = n.Id();
      // Withdrawn when the object goes (the ringing ended).
      (void)id;
    }
    QTRY_COMPARE_WITH_TIMEOUT(server.closed.size(), 1, 5000);

    // Withdrawn while the Notify was on its way: closed as soon as the id is known.
    server.capabilities = {"actions"};
    server.closed.clear();
    {
      CallNotification n(client);
      const int before = server.notified;
      n.Show(IncomingCallText("10.0.0.3"), "FYX");
      QTRY_COMPARE_WITH_TIMEOUT(server.notified, before + 1, 5000);
      n.Withdraw();
      QTRY_COMPARE_WITH_TIMEOUT(server.closed, QList<uint>{server.nextId}, 5000);
    }

    service.unregisterService("org.freedesktop.Notifications");
    QDBusConnection::disconnectFromBus("fake-notifications");
    QDBusConnection::disconnectFromBus("fyx-client");
    bus_.terminate();
    bus_.waitForFinished();
  }
};

QTEST_MAIN(IncomingCallTest)
#include "incoming_call_test.moc"
