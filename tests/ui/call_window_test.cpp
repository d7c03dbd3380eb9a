// The main call window against stand-ins of the link, the sound device and the
// ciphers: the order at open, the banner, CONNECT and DISCONNECT, the link's two
// messages, closing, and the call-memory file.

#include <QAction>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QMenu>
#include <arpa/inet.h>

#include <QtTest>
#include <thread>

#include "link/CipherBlock.h"
#include "link/LinkControl.h"
#include "platform/LocalAddress.h"
#include "settings/CallMemory.h"
#include "sound/CSoundDevice.h"
#include "TestSupport.h"
#include "ui/BitmapButton.h"
#include "ui/CVoiceDlg.h"
#include "ui/ExtSettingsFile.h"
#include "ui/IpAddressEdit.h"
#include "ui/StatusBox.h"

class CallWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<ScratchDir> scratch_;
  std::unique_ptr<CVoiceDlg> window_;

  CVoiceDlg& Open() {
    window_ = std::make_unique<CVoiceDlg>(fake::Link(), fake::Parts());
    window_->OnInitDialog();
    fake::calls.clear();
    return *window_;
  }

  void WriteCallMemory(const QByteArray& bytes) {
    QFile file(scratch_->File(kCallMemoryFileName));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

 private slots:
  void init() {
    scratch_ = std::make_unique<ScratchDir>();
    ResetProcessState();
  }
  void cleanup() {
    window_.reset();  // ends its call control: the device and both ciphers go
    scratch_.reset();
  }

  // The device and both ciphers exist before the link starts, built from the key in force.
  void opensInSafeOrder_data() {
    QTest::addColumn<int>("useDefaultKey");
    QTest::addColumn<QString>("expected");
    QTest::newRow("default key") << 1 << "Sound(),Cipher(noctule,2000),Cipher(noctule,2000),StartLink";
    QTest::newRow("user key") << 0 << "Sound(),Cipher(granite cup,2000),Cipher(granite cup,2000),StartLink";
  }
  void opensInSafeOrder() {
    QFETCH(int, useDefaultKey);
    QFETCH(QString, expected);
    settings.useDefaultKey = useDefaultKey;
    CVoiceDlg window(fake::Link(), fake::Parts());
    window.OnInitDialog();
    QCOMPARE(QString::fromStdString(fake::CallList()), expected);
    QVERIFY(soundDevice != nullptr && sendCipher != nullptr && receiveCipher != nullptr);
    QVERIFY(sendCipher != receiveCipher);
    QVERIFY(window.statusTimer().isActive());
    QCOMPARE(window.statusTimer().interval(), 1000);
    QCOMPARE(window.windowTitle(), QString::fromStdString(LocalAddressText()));
  }

  void banner_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("port1");
    QTest::addColumn<QString>("expected");
    const QString head = "            Welcome to\n       FYX.EXE Ver1.0.1.6\nEncryptionSystem initialized.\n"
                         "DirectSound Starting............";
    QTest::newRow("working device") << "" << 9090 << head + "OK.\nTCPPort9090/9091 Listening.\n";
    QTest::newRow("failed device") << "DirectSoundCreate error.\r\n" << 9090
                                   << head + "\nDirectSoundCreate error.\nTCPPort9090/9091 Listening.\n";
    QTest::newRow("other ports") << "" << 7000 << head + "OK.\nTCPPort7000/9091 Listening.\n";
  }
  void banner() {
    QFETCH(QString, status);
    QFETCH(int, port1);
    QFETCH(QString, expected);
    fake::nextStatusText = status.toStdString();
    settings.port1 = port1;
    settings.encryption = 0;  // the banner says the same whatever this is
    CVoiceDlg& window = Open();
    QCOMPARE(window.statusBox()->Text(), expected);
    QVERIFY(window.connectButton()->isEnabled());
  }

  void connectDialsTheField_data() {
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("dialled");
    QTest::newRow("full") << QStringList{"192", "168", "1", "20"} << "192.168.1.20";
    QTest::newRow("blank") << QStringList{"", "", "", ""} << "0.0.0.0";
    QTest::newRow("partly blank") << QStringList{"10", "", "5", ""} << "10.0.5.0";
  }
  void connectDialsTheField() {
    QFETCH(QStringList, fields);
    QFETCH(QString, dialled);
    CVoiceDlg& window = Open();
    for (int i = 0; i < 4; ++i) window.addressControl()->Editor(i)->setText(fields[i]);
    window.connectButton()->click();
    QCOMPARE(QString::fromLatin1(peerAddress), dialled);
    QCOMPARE(QString::fromStdString(fake::CallList()), QString("StopListening,Start"));
    QVERIFY(!window.connectButton()->isEnabled());
  }

  // Listening -> called by a peer -> link closed -> (1 s later, window responsive) listening.
  void linkMessagesDriveConnect() {
    CVoiceDlg& window = Open();
    std::thread([&window] { window.PostLinkMessage(WM_PEER_CALLED); }).join();
    QCOMPARE(QString::fromStdString(fake::CallList()), QString());  // queued, not yet delivered
    QTRY_COMPARE(QString::fromStdString(fake::CallList()), QString("Start"));
    QVERIFY(!window.connectButton()->isEnabled());

    fake::calls.clear();
    QElapsedTimer pause;
    pause.start();
    std::thread([&window] { window.PostLinkMessage(WM_LINK_CLOSED); }).join();
    QTRY_COMPARE(QString::fromStdString(fake::CallList()), QString("StopLink,Stop"));
    QVERIFY(window.restartPending());
    QVERIFY(!window.connectButton()->isEnabled());
    // The window keeps working during the pause: a status tick runs.
    window.OnTimer();
    QTRY_VERIFY_WITH_TIMEOUT(window.connectButton()->isEnabled(), 3000);
    QVERIFY(pause.elapsed() >= 950);
    QCOMPARE(QString::fromStdString(fake::CallList()), QString("StopLink,Stop,StartLink"));
  }

  // A failed outward call ends as a closed link: CONNECT comes back and the window listens.
  void failedCallListensAgain() {
    CVoiceDlg& window = Open();
    window.connectButton()->click();
    window.PostLinkMessage(WM_LINK_CLOSED);
    QTRY_VERIFY_WITH_TIMEOUT(window.connectButton()->isEnabled(), 3000);
    QCOMPARE(QString::fromStdString(fake::CallList()), QString("StopListening,Start,StopLink,Stop,StartLink"));
  }

  void disconnectLeavesConnectToTheLink() {
    CVoiceDlg& window = Open();
    window.connectButton()->click();
    fake::calls.clear();
    window.disconnectButton()->click();
    QCOMPARE(QString::fromStdString(fake::CallList()), QString("StopLink,Stop"));
    QVERIFY(!window.connectButton()->isEnabled());
  }

  void enterKeepsTheWindowEscapeCloses() {
    CVoiceDlg& window = Open();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QSignalSpy finished(&window, &QDialog::finished);
    // Keys go where the user's keys go: the address field has the focus.
    QCOMPARE(QApplication::focusWidget(), window.addressControl()->Editor(0));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
    QVERIFY(window.isVisible());
    QCOMPARE(finished.count(), 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(finished.count(), 1);
    QVERIFY(!window.isVisible());
    QVERIFY(window.closing());
  }

  // Closing mid-call: the address shown is saved, link and sound stop, no new link
  // starts when the closed link reports back.
  void closingSavesAndDoesNotListenAgain() {
    CVoiceDlg& window = Open();
    window.addressControl()->SetAddress(0xC0A80114);  // 192.168.1.20
    window.connectButton()->click();
    window.addressControl()->Editor(3)->setText("21");  // edited during the call
    receiveGain.store(0.5);
    volumeStep = -8;
    fake::calls.clear();
    window.close();
    QVERIFY(window.closing());
    QVERIFY(!window.statusTimer().isActive());
    QCOMPARE(QString::fromStdString(fake::CallList()), QString("StopLink,Stop"));
    const QByteArray memory = ReadWholeFile(scratch_->File(kCallMemoryFileName));
    QCOMPARE(memory.size(), 16);
    QCOMPARE(memory.left(4), QByteArray("\x15\x01\xA8\xC0", 4));
    window.PostLinkMessage(WM_LINK_CLOSED);
    QTRY_VERIFY_WITH_TIMEOUT(!window.restartPending() && window.connectButton()->isEnabled(), 3000);
    QCOMPARE(QString::fromStdString(fake::CallList()), QString("StopLink,Stop,StopLink,Stop"));
  }

  void callMemoryFillsTheField_data() {
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("fields");
    QTest::newRow("missing file: blank") << false << QByteArray() << QStringList{"", "", "", ""};
    QTest::newRow("empty file: 0.0.0.0") << true << QByteArray() << QStringList{"0", "0", "0", "0"};
    QTest::newRow("address") << true << QByteArray("\x14\x01\xA8\xC0", 4) << QStringList{"192", "168", "1", "20"};
  }
  void callMemoryFillsTheField() {
    QFETCH(bool, present);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, fields);
    if (present) WriteCallMemory(bytes);
    CVoiceDlg& window = Open();
    for (int i = 0; i < 4; ++i) QCOMPARE(window.addressControl()->Editor(i)->text(), fields[i]);
  }

  void clearButtonRequestsAClear() {
    CVoiceDlg& window = Open();
    window.clearButton()->click();
    QCOMPARE(clearRequest.load(), 1);
  }

  // The about item is the last one, below the mute item, the extended settings item
  // and the recent calls.
  void aboutItemOnTheContextMenu() {
    CVoiceDlg& window = Open();
    std::unique_ptr<QMenu> menu(window.CreateSystemMenu(nullptr));
    QCOMPARE(menu->actions().size(), 4);
    QCOMPARE(menu->actions()[0]->text(), QString::fromUtf8("ミュート(&M)"));
    QVERIFY(menu->actions()[0]->isCheckable());
    QCOMPARE(menu->actions()[1]->text(), QString::fromUtf8("拡張設定(&E)..."));
    QCOMPARE(menu->actions().back()->text(), QString::fromUtf8("fyx.exe のﾊﾞｰｼﾞｮﾝ情報(&A)..."));
    // The title strip passes its context menu on to the window.
    QCOMPARE(window.titleStrip()->contextMenuPolicy(), Qt::DefaultContextMenu);
  }

  // A right click on the title strip offers the about item; choosing it shows the
  // about box modally.
  void aboutBoxFromTheTitleStrip() {
    CVoiceDlg& window = Open();
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), window.titleStrip()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(window.titleStrip(), &click);
    QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu != nullptr);
    QCOMPARE(menu->actions().size(), 4);
    QString title, text;
    bool modal = false;
    QTimer::singleShot(0, [&] {
      QWidget* box = QApplication::activeModalWidget();
      if (box == nullptr) return;
      modal = box->isModal();
      title = box->windowTitle();
      for (QLabel* label : box->findChildren<QLabel*>()) text += label->text();
      box->close();
    });
    menu->actions().back()->trigger();  // returns when the box is closed
    QVERIFY(modal);
    QCOMPARE(title, QString::fromUtf8("fyx.exeのﾊﾞｰｼﾞｮﾝ情報"));
    QCOMPARE(text, QString("FYX.EXE Version 1.0.1.6"));
    menu->close();
  }

  // Ctrl+M, wherever the focus is in the window, and the menu's mute item toggle the
  // mute flag; the title bears the mark while muted and the item shows the state.
  void muteFromTheShortcutAndTheMenu() {
    CVoiceDlg& window = Open();
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const QString address = QString::fromStdString(LocalAddressText());
    const QString muted = (address + QString::fromUtf8(" [ミュート]")).trimmed();
    QCOMPARE(window.windowTitle(), address);
    const auto menuShowsMuted = [&window] {
      std::unique_ptr<QMenu> menu(window.CreateSystemMenu(nullptr));
      return menu->actions()[0]->isChecked();
    };
    QVERIFY(!menuShowsMuted());

    // The keys where the user's keys go: the address field, then the status box.
    QCOMPARE(QApplication::focusWidget(), window.addressControl()->Editor(0));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_M, Qt::ControlModifier);
    QCOMPARE(microphoneMuted.load(), 1);
    QCOMPARE(window.windowTitle(), muted);
    QVERIFY(menuShowsMuted());
    window.statusBox()->setFocus();
    QTest::keyClick(window.statusBox(), Qt::Key_M, Qt::ControlModifier);
    QCOMPARE(microphoneMuted.load(), 0);
    QCOMPARE(window.windowTitle(), address);

    // The menu item, from a menu made while muted and while not.
    QTest::keyClick(window.statusBox(), Qt::Key_M, Qt::ControlModifier);
    QCOMPARE(microphoneMuted.load(), 1);
    {
      std::unique_ptr<QMenu> menu(window.CreateSystemMenu(nullptr));
      menu->actions()[0]->trigger();
    }
    QCOMPARE(microphoneMuted.load(), 0);
    QCOMPARE(window.windowTitle(), address);
    QVERIFY(!menuShowsMuted());
    {
      std::unique_ptr<QMenu> menu(window.CreateSystemMenu(nullptr));
      menu->actions()[0]->trigger();
    }
    QCOMPARE(microphoneMuted.load(), 1);
    QCOMPARE(window.windowTitle(), muted);
    // The title keeps the mark when the address is shown again.
    window.ShowLocalAddress();
    QCOMPARE(window.windowTitle(), muted);
  }

  // A private call's title bears its mark from the tick that shows it connected to the
  // link's close, before the mute mark when both hold; a classic call's never does.
  void privateCallMarksTheTitle() {
    CVoiceDlg& window = Open();
    const QString address = QString::fromStdString(LocalAddressText());
    const QString marked = (address + QString::fromUtf8(" [秘密]")).trimmed();
    audioRunning.store(1);
    fake::linkPeer = inet_addr("10.0.0.7");
    window.OnTimer();
    QCOMPARE(window.windowTitle(), address);  // classic
    audioRunning.store(0);
    window.OnTimer();
    window.OnLinkClosed();
    window.OnPeerCalled();

    fake::linkPrivate = true;
    audioRunning.store(1);
    window.OnTimer();
    QCOMPARE(window.windowTitle(), marked);
    QVERIFY(window.statusBox()->Text().endsWith(
        "TCP Connected.\nConnected with 10.0.0.7.\nPrivate call with 10.0.0.7.\nSendingBuffer 0\nReceivingBuffer 0\n"));
    window.SetMuted(true);
    QCOMPARE(window.windowTitle(), (address + QString::fromUtf8(" [秘密] [ミュート]")).trimmed());
    window.SetMuted(false);
    audioRunning.store(0);
    fake::linkEnd = LinkEnd::kTampered;
    window.OnLinkClosed();
    QCOMPARE(window.windowTitle(), address);
    QVERIFY(window.statusBox()->Text().endsWith("Call ended: the call was tampered with.\n"));
  }

  // Mute does not outlive a run: the window opens with the microphone on.
  void muteIsOffWhenTheWindowOpens() {
    microphoneMuted.store(1);
    CVoiceDlg& window = Open();
    QCOMPARE(microphoneMuted.load(), 0);
    QCOMPARE(window.windowTitle(), QString::fromStdString(LocalAddressText()));
    QVERIFY(!window.Muted());
  }

  // The answering side's field shows the caller while the call runs and gets back what
  // the user had typed (blank fields and all) afterwards; unless the user typed over
  // it meanwhile. The call memory keeps what the user typed, also when the window
  // closes during the call. The caller goes first in the recent calls, saved at once.
  void answeringSideShowsTheCaller_data() {
    QTest::addColumn<bool>("closeDuringCall");
    QTest::addColumn<bool>("typeOver");
    QTest::newRow("the call ends") << false << false;
    QTest::newRow("typed over during the call") << false << true;
    QTest::newRow("closed during the call") << true << false;
  }
  void answeringSideShowsTheCaller() {
    QFETCH(bool, closeDuringCall);
    QFETCH(bool, typeOver);
    CVoiceDlg& window = Open();
    const QStringList typed{"192", "168", "", "20"};
    for (int i = 0; i < 4; ++i) window.addressControl()->Editor(i)->setText(typed[i]);
    const auto fields = [&window] {
      QStringList f;
      for (int i = 0; i < 4; ++i) f << window.addressControl()->Editor(i)->text();
      return f;
    };
    window.OnPeerCalled();
    audioRunning.store(1);  // as the device's start does
    fake::linkPeer = inet_addr("10.0.0.7");
    window.OnTimer();
    QCOMPARE(fields(), (QStringList{"10", "0", "0", "7"}));
    QVERIFY(window.statusBox()->Text().endsWith("TCP Connected.\nConnected with 10.0.0.7.\n"
                                                "SendingBuffer 0\nReceivingBuffer 0\n"));
    QCOMPARE(extSettings.recentCalls.addresses, std::vector<uint32_t>{0x0A000007});
    QCOMPARE(ReadExtSettingsFile().values.recentCalls.addresses, std::vector<uint32_t>{0x0A000007});
    window.OnTimer();
    QCOMPARE(fields(), (QStringList{"10", "0", "0", "7"}));
    if (typeOver) window.addressControl()->Editor(3)->setText("8");
    if (closeDuringCall) {
      window.OnCancel();
      QCOMPARE(LoadCallMemory().address, 0xC0A80014u);  // 192.168.0.20: blank reads 0
      return;
    }
    audioRunning.store(0);
    fake::linkEnd = LinkEnd::kHungUp;
    window.OnLinkClosed();
    QCOMPARE(fields(), typeOver ? (QStringList{"10", "0", "0", "8"}) : typed);
    QVERIFY(window.statusBox()->Text().endsWith("10.0.0.7 hung up.\n"));
    window.OnCancel();
    QCOMPARE(LoadCallMemory().address, typeOver ? 0x0A000008u : 0xC0A80014u);
  }

  // The calling side says whom it calls, keeps its field, and has the address first in
  // its recent calls from CONNECT on; a refused dial says so when the link closes.
  void callingSideSaysWhomItCalls() {
    CVoiceDlg& window = Open();
    extSettings.recentCalls.addresses = {0x0A000002, 0x0A000007};
    window.addressControl()->SetAddress(0x0A000007);
    window.connectButton()->click();
    QVERIFY(window.statusBox()->Text().endsWith("Listening.\nCalling 10.0.0.7...\n"));
    QCOMPARE(extSettings.recentCalls.addresses, (std::vector<uint32_t>{0x0A000007, 0x0A000002}));
    QCOMPARE(ReadExtSettingsFile().values.recentCalls.addresses, (std::vector<uint32_t>{0x0A000007, 0x0A000002}));
    audioRunning.store(1);
    fake::linkPeer = inet_addr("10.0.0.7");
    window.OnTimer();
    QCOMPARE(window.addressControl()->Address(), 0x0A000007u);
    QVERIFY(window.statusBox()->Text().contains("TCP Connected.\nConnected with 10.0.0.7.\n"));

    audioRunning.store(0);
    fake::linkPeer = 0;
    fake::linkEnd = LinkEnd::kRefused;
    window.OnLinkClosed();
    QVERIFY(window.statusBox()->Text().endsWith("Call refused by 10.0.0.7 (nothing listens there).\n"));
  }

  // The recent calls submenu: greyed while there is none; otherwise the addresses,
  // newest first, each putting its address into the field. R is its mnemonic, and no
  // other item of the menu has it.
  void recentCallsSubmenu() {
    CVoiceDlg& window = Open();
    const auto submenu = [](QMenu& menu) -> QMenu* {
      for (QAction* a : menu.actions())
        if (a->text() == QString::fromUtf8("最近の通話(&R)")) return a->menu();
      return nullptr;
    };
    {
      std::unique_ptr<QMenu> menu(window.CreateSystemMenu(nullptr));
      QMenu* recent = submenu(*menu);
      QVERIFY(recent != nullptr);
      QVERIFY(!recent->menuAction()->isEnabled());
      QVERIFY(recent->actions().isEmpty());
      int withR = 0;
      for (QAction* a : menu->actions())
        withR += QKeySequence::mnemonic(a->text()) == QKeySequence(Qt::ALT | Qt::Key_R);
      QCOMPARE(withR, 1);
    }
    extSettings.recentCalls.addresses = {0x0A000007, 0xC0A80114, 0x0A000002};
    window.addressControl()->Clear();
    std::unique_ptr<QMenu> menu(window.CreateSystemMenu(nullptr));
    QMenu* recent = submenu(*menu);
    QVERIFY(recent != nullptr && recent->menuAction()->isEnabled());
    QStringList items;
    for (QAction* a : recent->actions()) items << a->text();
    QCOMPARE(items, (QStringList{"10.0.0.7", "192.168.1.20", "10.0.0.2"}));
    recent->actions()[1]->trigger();
    QCOMPARE(window.addressControl()->Address(), 0xC0A80114u);
    QCOMPARE(window.addressControl()->Editor(2)->text(), QString("1"));
  }

  void layoutFromDialogUnits() {
    CVoiceDlg& window = Open();
    // IPA P Gothic at 9 points on a 96 dpi screen: base units 7 x 12.
    QCOMPARE(window.size(), QSize(201, 284));
    QCOMPARE(window.addressControl()->geometry(), QRect(12, 11, 177, 23));
    QCOMPARE(window.connectButton()->geometry(), QRect(12, 38, 85, 21));
    QCOMPARE(window.disconnectButton()->geometry(), QRect(105, 38, 85, 21));
    QCOMPARE(window.statusBox()->geometry(), QRect(12, 62, 177, 173));
    QCOMPARE(window.clearButton()->geometry(), QRect(12, 239, 177, 12));
    QCOMPARE(window.settingsButton()->geometry(), QRect(168, 254, 21, 21));
    QCOMPARE(window.titleStrip()->geometry(), QRect(12, 254, 150, 22));
  }
};

QTEST_MAIN(CallWindowTest)
#include "call_window_test.moc"
