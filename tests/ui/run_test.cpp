// The run of the call window and the shutdown after it, against stand-ins of the
// link, the sound device and the ciphers.

#include <QTimer>
#include <QtTest>

#include "app/Run.h"
#include "link/CipherBlock.h"
#include "sound/CSoundDevice.h"
#include "TestSupport.h"
#include "ui/CAdvancedSettingDlg.h"

class RunTest : public QObject {
  Q_OBJECT

 private slots:
  // Closing the window mid-call ends the run: link and sound stopped, link threads
  // joined, and only then the device and both ciphers deleted.
  void shutdownJoinsBeforeDeleting() {
    ScratchDir scratch;
    ResetProcessState();
    QTimer::singleShot(0, [] {
      QWidget* window = QApplication::activeWindow();
      if (window == nullptr) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
          if (w->isVisible()) window = w;
        }
      }
      QVERIFY(window != nullptr);
      audioRunning.store(1);
      OpenAdvancedSettingDialog();
      OpenAdvancedSettingDialog();  // replaces the first; still open when the run ends
      fake::calls.clear();
      window->close();
    });
    QElapsedTimer run;
    run.start();
    const int code = RunApplication(*qApp, fake::Link(), fake::Parts());
    QCOMPARE(code, 0);
    QCOMPARE(QString::fromStdString(fake::CallList()),
             QString("StopLink,Stop,Stop,StopLink,JoinLink,~Sound,~Cipher,~Cipher"));
    QVERIFY(soundDevice == nullptr && sendCipher == nullptr && receiveCipher == nullptr);
    QVERIFY(settingsDialog == nullptr);
    QVERIFY(QFile::exists(scratch.File(kCallMemoryFileName)));
    QVERIFY(run.elapsed() < 2000);
  }
};

QTEST_MAIN(RunTest)
#include "run_test.moc"
#include "sound/SoundState.h"
