// Start-up of FYX: the single-instance guard, the crash message, the settings (the
// classic and the extended ones), the processor and priority settings and the socket
// layer, the windows' language, then the main call window.

#include <QApplication>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/MessageBox.h"
#include "app/QtPlatform.h"
#include "app/Run.h"
#include "link/BlockRing.h"
#include "link/PrivateCallKey.h"
#include "platform/CrashHandler.h"
#include "platform/ProcessTuning.h"
#include "platform/SingleInstance.h"
#include "platform/SocketLayer.h"
#include "settings/InstallPaths.h"
#include "settings/Settings.h"
#include "ui/ExtSettingsFile.h"
#include "ui/Translations.h"

namespace {

constexpr const char* kSecondInstanceMessage = QT_TRANSLATE_NOOP("MessageBox", "FYX.EXEは多重起動できません。");
constexpr const char* kSocketFailureMessage = QT_TRANSLATE_NOOP("MessageBox", "Windows ｿｹｯﾄの初期化に失敗しました。");

// Until the window system is up, a fatal Qt message (no display to connect to, for
// one) is an environment problem, not a crash: say it and end.
void EarlyQtMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
  std::fprintf(stderr, "fyx: %s\n", text.toLocal8Bit().constData());
  if (type == QtFatalMsg) std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  PreferX11OnWayland();
  // The crash helper: this same program, started by the crash handler, which has
  // already written the message to stderr.
  if (argc == 2 && std::strcmp(argv[1], kCrashHelperArgument) == 0) {
    if (HaveWindowSystem()) {
      qInstallMessageHandler(EarlyQtMessage);
      ShowMessageBox(kCrashMessage);
    }
    return 0;
  }

  InstallCrashHandler();

  static SingleInstance instance;  // held until the process ends
  if (instance.HeldElsewhere()) {
    qInstallMessageHandler(EarlyQtMessage);
    ShowFatalMessage(kSecondInstanceMessage);
    std::exit(0);
  }
  // Refusing to start here would let whoever spoiled the place of the guard keep
  // FYX from starting; two copies then meet at the ports, as two users' copies do.
  if (!instance.Acquired())
    std::fprintf(stderr, "fyx: %s; starting without the single-instance guard\n", instance.Problem().c_str());

  ReceiveRing.Reset();
  SendRing.Reset();
  LoadDefaultCommonKey(CommonKeyFile().c_str());
  LoadSettings();
  LoadExtSettings();
  // With private calls on: out of core dumps from here on, and the private key made
  // on a thread of its own while the window opens.
  PreparePrivateCalls();
  if (settings.singleCpu != 0) PinToFirstCpu();
  if (settings.highPriority != 0) RaisePriority();

  qInstallMessageHandler(EarlyQtMessage);
  QApplication app(argc, argv);
  qInstallMessageHandler(nullptr);
  QApplication::setApplicationName("fyx");
  // The windows' language, from the extended settings just read, before any window.
  if (!InstallTranslations(extSettings.language))
    std::fprintf(stderr, "fyx: the English translation could not be loaded; the windows stay in Japanese\n");

  if (!InitSocketLayer()) {
    ShowFatalMessage(kSocketFailureMessage);
    return 1;
  }
  return RunApplication(app);
}
