// The windows as the X server shows them: screenshots of the call window and the
// dialogs, checked for their pictures at their places. Needs an X
// server ($DISPLAY); skipped (exit code 77) without one. The pictures are written
// to $FYX_SCREENSHOT_DIR (main-window.png, settings-dialog.png, about-box.png,
// extended-settings-dialog.png, and in English main-window-en.png,
// settings-dialog-en.png, about-box-en.png, extended-settings-dialog-en.png and
// incoming-call-en.png).

#include <QDir>
#include <QScreen>
#include <QtTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "TestSupport.h"
#include "ui/BitmapButton.h"
#include "ui/CAboutDlg.h"
#include "ui/CAdvancedSettingDlg.h"
#include "ui/CExtendedSettingDlg.h"
#include "ui/CIncomingCallDlg.h"
#include "ui/CVoiceDlg.h"
#include "ui/IpAddressEdit.h"
#include "ui/StatusBox.h"
#include "ui/StatusMonitor.h"
#include "ui/Translations.h"

namespace {

QImage Grab(QWidget& window) {
  // Away from the corner where other programs' windows appear, and wholly on the screen.
  window.adjustSize();
  const QRect screen = window.screen()->availableGeometry();
  window.move(std::max(0, std::min(640, screen.right() - window.width() - 40)),
              std::max(0, std::min(360, screen.bottom() - window.height() - 40)));
  window.show();
  QApplication::setActiveWindow(&window);
  if (!QTest::qWaitForWindowExposed(&window)) return QImage();
  QTest::qWait(300);  // let the server finish drawing
  return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

void Keep(const QImage& image, const char* name) {
  const QByteArray dir = qgetenv("FYX_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(QString::fromLocal8Bit(dir));
  image.save(QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromLatin1(name)));
}

// True when the opaque pixels of `part` appear in `image` at `at`, pixel for pixel.
bool Shows(const QImage& image, const QImage& part, QPoint at) {
  const QImage want = part.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < want.height(); ++y) {
    for (int x = 0; x < want.width(); ++x) {
      const QRgb p = want.pixel(x, y);
      if (qAlpha(p) == 0) continue;
      if ((image.pixel(at.x() + x, at.y() + y) & 0xFFFFFF) != (p & 0xFFFFFF)) return false;
    }
  }
  return true;
}

}  // namespace

class ScreenshotTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<ScratchDir> scratch_;

 private slots:
  void init() {
    scratch_ = std::make_unique<ScratchDir>();
    ResetProcessState();
  }
  void cleanup() {
    CloseAdvancedSettingDialog();
    scratch_.reset();
  }

  void mainWindow() {
    CVoiceDlg window(fake::Link(), fake::Parts());
    window.OnInitDialog();
    window.addressControl()->SetAddress(0xC0A80114);
    // A call in progress, as the status monitor writes it.
    window.connectButton()->click();
    window.OnTimer();
    window.OnTimer();
    const QImage shot = Grab(window);
    QVERIFY(!shot.isNull());
    Keep(shot, "main-window.png");
    QCOMPARE(shot.size(), QSize(201, 284));
    // The background picture, the pictures of the buttons and the title strip.
    const QImage background(":/images/background.png");
    QCOMPARE(shot.pixel(2, 2), background.pixel(2, 2));
    QCOMPARE(shot.pixel(198, 281), background.pixel(198, 281));
    QVERIFY(Shows(shot, QImage(":/images/CONNECTX.png"), window.connectButton()->pos()));
    QVERIFY(Shows(shot, QImage(":/images/DISCONNECTU.png"), window.disconnectButton()->pos()));
    QVERIFY(Shows(shot, QImage(":/images/BCU.png"), window.clearButton()->pos()));
    QVERIFY(Shows(shot, QImage(":/images/AU.png"), window.settingsButton()->pos()));
    QVERIFY(Shows(shot, QImage(":/images/title.png"), QPoint(12, 254)));
    // The status box: white with dark blue text.
    const QRect box = window.statusBox()->geometry();
    QCOMPARE(QColor(shot.pixel(box.left() + 4, box.bottom() - 4)), QColor(Qt::white));
    bool blueText = false;
    for (int y = box.top(); y < box.top() + 40 && !blueText; ++y) {
      for (int x = box.left(); x < box.left() + 120 && !blueText; ++x) {
        const QColor c(shot.pixel(x, y));
        blueText = c.red() < 40 && c.green() < 40 && c.blue() >= 100 && c.blue() <= 140;
      }
    }
    QVERIFY(blueText);
    window.close();
  }

  void aboutBox() {
    CAboutDlg about;
    const QImage shot = Grab(about);
    QVERIFY(!shot.isNull());
    Keep(shot, "about-box.png");
    // The 32-pixel icon at 17,20 units.
    QVERIFY(Shows(shot, QImage(":/images/fyx-32.png"), QPoint(30, 30)));
  }

  void settingsDialog() {
    CAdvancedSettingDlg::SetMessageSink([](QWidget*, const QString&) {});
    OpenAdvancedSettingDialog();
    CAdvancedSettingDlg& dialog = *::settingsDialog;
    const QImage shot = Grab(dialog);
    QVERIFY(!shot.isNull());
    Keep(shot, "settings-dialog.png");
    QCOMPARE(shot.size(), dialog.size());
    // The server shows the whole dialog as it draws itself.
    QCOMPARE(shot, dialog.grab().toImage().convertToFormat(QImage::Format_RGB32));
    CAdvancedSettingDlg::SetMessageSink(nullptr);
  }

  void extendedSettingsDialog() {
    extSettings.lowLatency = true;
    extSettings.echoMode = EchoMode::kBuiltin;  // ノイズ抑制 enabled, as it looks in use
    extSettings.noiseSuppression = true;
    CExtendedSettingDlg dialog;
    const QImage shot = Grab(dialog);
    QVERIFY(!shot.isNull());
    Keep(shot, "extended-settings-dialog.png");
    QCOMPARE(shot.size(), dialog.size());
    QCOMPARE(shot, dialog.grab().toImage().convertToFormat(QImage::Format_RGB32));
  }

  // The windows in English, as the server shows them, each whole.
  void englishWindows() {
    QVERIFY(InstallTranslations(UiLanguage::kEnglish));
    {
      CVoiceDlg window(fake::Link(), fake::Parts());
      window.OnInitDialog();
      window.addressControl()->SetAddress(0xC0A80114);
      const QImage shot = Grab(window);
      QVERIFY(!shot.isNull());
      Keep(shot, "main-window-en.png");
      window.close();
    }
    CAdvancedSettingDlg::SetMessageSink([](QWidget*, const QString&) {});
    OpenAdvancedSettingDialog();
    const QImage settingsShot = Grab(*::settingsDialog);
    QCOMPARE(settingsShot, ::settingsDialog->grab().toImage().convertToFormat(QImage::Format_RGB32));
    Keep(settingsShot, "settings-dialog-en.png");
    CloseAdvancedSettingDialog();
    CAdvancedSettingDlg::SetMessageSink(nullptr);
    extSettings.echoMode = EchoMode::kBuiltin;
    extSettings.language = UiLanguage::kEnglish;
    CExtendedSettingDlg extended;
    CAboutDlg about;
    CIncomingCallDlg ringing(QStringLiteral("192.168.1.20"));
    const std::pair<QWidget*, const char*> windows[] = {
        {&extended, "extended-settings-dialog-en.png"}, {&about, "about-box-en.png"}, {&ringing, "incoming-call-en.png"}};
    for (const auto& [window, name] : windows) {
      const QImage shot = Grab(*window);
      QVERIFY(!shot.isNull());
      QCOMPARE(shot, window->grab().toImage().convertToFormat(QImage::Format_RGB32));
      Keep(shot, name);
      window->close();
    }
    InstallTranslations(UiLanguage::kJapanese);
  }
};

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    std::puts("SKIP: no X server ($DISPLAY is not set); the screenshots need one");
    return 77;
  }
  QApplication app(argc, argv);
  ScreenshotTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "screenshot_test.moc"
