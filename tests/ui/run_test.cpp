// The run of the call window and the shutdown after it, against stand-ins of the
// link, the sound device and the ciphers; the note of the extended settings file.

#include <QTimer>
#include <QtTest>

#include "app/Run.h"
#include "link/CipherBlock.h"
#include "sound/CSoundDevice.h"
#include "TestSupport.h"
#include "ui/CAdvancedSettingDlg.h"
#include "ui/CVoiceDlg.h"
#include "ui/ExtSettingsFile.h"
#include "ui/StatusBox.h"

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

  // The extended settings file as the start-up load found it: the note of a file read
  // only in part comes once, right after the banner; without a file the banner is as
  // it always was.
  void extendedSettingsNoteAfterTheBanner_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("after");
    QTest::newRow("no file") << QByteArray() << QString();
    QTest::newRow("a valid file") << QByteArray("[playback]\nlowLatency=true\n") << QString();
    QTest::newRow("an invalid value")
        << QByteArray("[playback]\nlowLatency=maybe\n")
        << "fyx_ext.ini could not be read in full; the extended settings it lacks are at their defaults.\n";
  }
  void extendedSettingsNoteAfterTheBanner() {
    QFETCH(QByteArray, file);
    QFETCH(QString, after);
    ScratchDir scratch;
    ResetProcessState();
    if (!file.isNull()) {
      QFile out(scratch.File(kExtSettingsFileName));
      QVERIFY(out.open(QIODevice::WriteOnly));
      out.write(file);
    }
    LoadExtSettings();
    QString text;
    QTimer::singleShot(0, [&text] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<CVoiceDlg*>(w); window != nullptr && window->isVisible()) {
          text = window->statusBox()->Text();
          window->close();
        }
      }
    });
    QCOMPARE(RunApplication(*qApp, fake::Link(), fake::Parts()), 0);
    const QString banner = "TCPPort9090/9091 Listening.\n";
    QVERIFY2(text.endsWith(banner + after), qPrintable(text));
    QCOMPARE(text.count("fyx_ext.ini"), after.isEmpty() ? 0 : 1);
    QVERIFY(extSettingsNote.Empty());
  }
};

QTEST_MAIN(RunTest)
#include "run_test.moc"
#include "sound/SoundState.h"
