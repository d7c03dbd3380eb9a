// The group マイクのテスト of the extended settings dialog on a private sound server:
// the meter follows the microphone while no call runs and what is sent during one
// (silence while muted), テスト音 plays on the speaker, the probe closes with the
// dialog, and without a server the meter says it is unavailable.

#include <QComboBox>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTabWidget>
#include <QtTest>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "TestSupport.h"
#include "sound/CSoundDevice.h"
#include "sound/PulseServer.h"
#include "sound/SoundState.h"
#include "sound/TestSound.h"
#include "sound/pulse/LevelProbe.h"
#include "sound/pulse/PulseSound.h"
#include "sound/pulse/TestSoundPlayer.h"
#include "ui/CExtendedSettingDlg.h"
#include "ui/LevelMeter.h"

namespace {

using State = SideStream::State;

QString Utf8(const char* s) { return QString::fromUtf8(s); }

// Chooses the device of that name in a device list (an item for it when the list has
// none).
void Choose(QComboBox* box, const char* name) {
  int at = box->findData(QString::fromUtf8(name));
  if (at < 0) {
    box->addItem(QString::fromUtf8(name), QString::fromUtf8(name));
    at = box->count() - 1;
  }
  box->setCurrentIndex(at);
}

// The fraction of the meter's scale a level in dB fills.
double FractionOf(double db) { return (db - LevelMeter::kBottomDb) / -LevelMeter::kBottomDb; }

}  // namespace

class MicTestDialogTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<ScratchDir> scratch_;
  std::unique_ptr<PulseServer> server_;

  // Starts the private server and makes it the session's; false (the test skipped) when
  // it cannot be had.
  bool StartServer() {
    server_ = std::make_unique<PulseServer>();
    if (!server_->Start({}, false)) return false;
    ::setenv("PULSE_SERVER", server_->Address().c_str(), 1);
    return true;
  }

 private slots:
  void init() {
    scratch_ = std::make_unique<ScratchDir>();
    ResetProcessState();
    sentSoundLevel.Clear();
  }
  void cleanup() {
    ::unsetenv("PULSE_SERVER");
    server_.reset();
    scratch_.reset();
    settings = Settings{};
    SetBlockSizeFromSettings();
    ResetProcessState();
  }

  // Outside a call the meter shows the microphone: nothing while it is silent, a
  // tone's RMS once one is fed in; the line under it says what it shows. Hiding the
  // dialog closes the probe.
  void meterFollowsTheMicrophone() {
    if (!StartServer()) QSKIP(qPrintable("no sound server for this test: " + QString::fromStdString(server_->Error())));
    CExtendedSettingDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    LevelMeter* meter = dialog.levelMeter();
    QTRY_COMPARE_WITH_TIMEOUT(dialog.meterStateLabel()->text(), Utf8(kMeterRunningText), 10000);
    QVERIFY(meter->Available());
    QCOMPARE(meter->BarFraction(), 0.0);
    {
      ToneFeeder tone(server_->Address(), 440);
      QVERIFY(tone.Running());
      // A half-scale sine: RMS -9 dB.
      QTRY_VERIFY_WITH_TIMEOUT(std::abs(meter->BarFraction() - FractionOf(-9.03)) < 0.03, 10000);
      QVERIFY(std::abs(meter->PeakFraction() - FractionOf(-6.02)) < 0.03);
    }
    QTRY_COMPARE_WITH_TIMEOUT(meter->BarFraction(), 0.0, 10000);
    dialog.cancelButton()->click();
    QCOMPARE(dialog.levelProbe()->GetState(), State::kClosed);
  }

  // The probe records the microphone chosen in the dialog, and opens anew on another
  // one when the choice changes (before OK): the speaker's monitor, where the tone is
  // not; a device the server does not have.
  void theProbeFollowsTheChosenMicrophone() {
    if (!StartServer()) QSKIP(qPrintable("no sound server for this test: " + QString::fromStdString(server_->Error())));
    ToneFeeder tone(server_->Address(), 440);
    extSettings.inputDevice = "fyx_mic";
    CExtendedSettingDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTRY_VERIFY_WITH_TIMEOUT(dialog.levelMeter()->BarFraction() > 0.5, 10000);
    Choose(dialog.inputDeviceBox(), "fyx_speaker.monitor");
    QTRY_COMPARE_WITH_TIMEOUT(dialog.meterStateLabel()->text(), Utf8(kMeterRunningText), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.levelProbe()->Level().count >= 4, 10000);
    QTest::qWait(100);  // a tick after
    QVERIFY(dialog.levelMeter()->Available());
    QCOMPARE(dialog.levelMeter()->BarFraction(), 0.0);
    Choose(dialog.inputDeviceBox(), "no_such_source");
    QTRY_COMPARE_WITH_TIMEOUT(dialog.meterStateLabel()->text(), Utf8(kMeterUnavailableText), 10000);
    dialog.cancelButton()->click();
  }

  // テスト音 (Alt+T) plays the test sound on the speaker; the line beside it says so
  // while it plays and clears when it has played.
  void testSoundButtonPlays() {
    if (!StartServer()) QSKIP(qPrintable("no sound server for this test: " + QString::fromStdString(server_->Error())));
    SourceRecorder speaker(server_->Address(), "fyx_speaker.monitor", 48000);
    QVERIFY(speaker.Ok());
    CExtendedSettingDlg dialog;
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QCOMPARE(dialog.testSoundButton()->text(), Utf8("テスト音(&T)"));
    // テスト音 is on the page デバイス: Alt+D shows it.
    QTest::keyClick(&dialog, Qt::Key_D, Qt::AltModifier);
    QTRY_VERIFY(dialog.testSoundButton()->isVisible());
    QTest::keyClick(&dialog, Qt::Key_T, Qt::AltModifier);
    QTRY_VERIFY(dialog.testSoundPlayer()->GetState() != State::kClosed);
    QTRY_COMPARE_WITH_TIMEOUT(dialog.testSoundStateLabel()->text(), Utf8(kTestSoundPlayingText), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(dialog.testSoundPlayer()->GetState(), State::kFinished, 10000);
    QTRY_COMPARE(dialog.testSoundStateLabel()->text(), QString());
    const std::vector<double> heard = speaker.Read(1.0);
    double peak = 0;
    for (double v : heard) peak = std::max(peak, std::abs(v));
    QVERIFY2(std::abs(20 * std::log10(std::max(peak, 1e-9)) - kTestPeakDb) < 1.5, qPrintable(QString::number(peak)));
    dialog.cancelButton()->click();
  }

  // During a call the meter shows what is put into SendRing: the microphone's tone,
  // then silence while muted, with the probe closed; after the call the probe again.
  void duringACallTheMeterShowsWhatIsSent() {
    if (!StartServer()) QSKIP(qPrintable("no sound server for this test: " + QString::fromStdString(server_->Error())));
    settings.bufferCount = 16;
    SetBlockSizeFromSettings();
    ToneFeeder tone(server_->Address(), 440);
    CSoundDevice device(std::make_unique<PulseSound>(server_->Address()));
    QCOMPARE(QString::fromStdString(device.statusText), QString());
    // The sending side: takes every block out of SendRing.
    QTimer sender;
    QObject::connect(&sender, &QTimer::timeout, [] {
      while (!SendRing.IsEmpty()) SendRing.AdvanceRead();
    });
    sender.start(10);
    CExtendedSettingDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    LevelMeter* meter = dialog.levelMeter();
    device.Start();
    QTRY_COMPARE(dialog.meterStateLabel()->text(), Utf8(kMeterInCallText));
    QCOMPARE(dialog.levelProbe()->GetState(), State::kClosed);
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(meter->BarFraction() - FractionOf(-9.03)) < 0.03, 10000);
    microphoneMuted.store(1, std::memory_order_release);
    QTRY_COMPARE_WITH_TIMEOUT(meter->BarFraction(), 0.0, 5000);
    QVERIFY(meter->Available());
    microphoneMuted.store(0, std::memory_order_release);
    QTRY_VERIFY_WITH_TIMEOUT(meter->BarFraction() > 0.5, 5000);
    device.Stop();
    QTRY_COMPARE_WITH_TIMEOUT(dialog.meterStateLabel()->text(), Utf8(kMeterRunningText), 10000);
    QVERIFY(dialog.levelProbe()->GetState() == State::kRunning);
    dialog.cancelButton()->click();
  }

  // Without a sound server the dialog opens at once, the meter is greyed with a line
  // that says the microphone cannot be used, and テスト音 says it could not play; the
  // rest of the dialog works as ever.
  void withoutAServerTheMeterIsUnavailable() {
    ::setenv("PULSE_SERVER", "unix:/nonexistent/fyx/native", 1);
    QElapsedTimer opening;
    opening.start();
    CExtendedSettingDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY2(opening.elapsed() < 2000, qPrintable(QString::number(opening.elapsed())));
    QTRY_COMPARE(dialog.meterStateLabel()->text(), Utf8(kMeterUnavailableText));
    QVERIFY(!dialog.levelMeter()->Available());
    dialog.testSoundButton()->click();
    QTRY_COMPARE(dialog.testSoundStateLabel()->text(), Utf8(kTestSoundFailedText));
    dialog.okButton()->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
  }

  // The group holds its texts: the explanation wraps inside it, the meter below it
  // and the button below that; T is no other control's mnemonic.
  void groupHoldsItsTexts() {
    ::setenv("PULSE_SERVER", "unix:/nonexistent/fyx/native", 1);
    CExtendedSettingDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QGroupBox* group = dialog.microphoneTestGroup();
    QCOMPARE(group->title(), Utf8("マイクのテスト"));
    dialog.pages()->setCurrentWidget(group->parentWidget());
    QTRY_VERIFY(group->isVisible());
    QVERIFY(group->parentWidget()->rect().contains(group->geometry()));
    QVERIFY(dialog.rect().contains(QRect(group->mapTo(&dialog, QPoint()), group->size())));
    QLabel* explanation = group->findChild<QLabel*>();
    QVERIFY(explanation->wordWrap());
    QCOMPARE(explanation->text(), Utf8(kMicTestExplanation));
    for (QWidget* w : std::initializer_list<QWidget*>{explanation, dialog.levelMeter(), dialog.meterStateLabel(),
                                                      dialog.testSoundButton()})
      QVERIFY2(group->rect().contains(w->geometry()), w->metaObject()->className());
    QVERIFY(explanation->height() >= explanation->heightForWidth(explanation->width()));
    QVERIFY(dialog.levelMeter()->geometry().top() > explanation->geometry().bottom());
    QVERIFY(dialog.testSoundButton()->geometry().top() > dialog.levelMeter()->geometry().bottom());
    QVERIFY(dialog.testSoundButton()->width() >= dialog.testSoundButton()->sizeHint().width());
    int ts = 0;
    for (QAbstractButton* b : dialog.findChildren<QAbstractButton*>())
      ts += QKeySequence::mnemonic(b->text()) == QKeySequence(Qt::ALT | Qt::Key_T);
    QCOMPARE(ts, 1);
    dialog.cancelButton()->click();
  }
};

QTEST_MAIN(MicTestDialogTest)
#include "mic_test_dialog_test.moc"
