#include "app/Run.h"

#include <QApplication>
#include <QSocketNotifier>
#include <memory>

#include "call/CallLink.h"
#include "call/CallParts.h"
#include "link/PrivateCallKey.h"
#include "platform/QuitSignals.h"
#include "ui/CAdvancedSettingDlg.h"
#include "ui/CaretBlink.h"
#include "ui/CVoiceDlg.h"
#include "ui/DialogUnits.h"
#include "ui/ExtSettingsFile.h"
#include "ui/Resources.h"
#include "ui/StatusBox.h"

int RunApplication(QApplication& app) { return RunApplication(app, ProcessLink(), DeviceParts()); }

int RunApplication(QApplication& app, CallLink& link, CallParts& parts) {
  InitUiResources();
  QApplication::setWindowIcon(AppIcon());
  QApplication::setFont(DialogFont());
  // The call window's title is the bare local address, which the peer's user dials:
  // no program name appended to it.
  QApplication::setApplicationDisplayName(QString());
  // The run ends when the call window ends, even while the settings dialog is open.
  app.setQuitOnLastWindowClosed(false);
  const CaretBlink caretBlink;

  auto* window = new CVoiceDlg(link, parts);
  QObject::connect(window, &QDialog::finished, &app, [&app] { app.quit(); });
  // Asked to end by a signal (logout, Ctrl+C, the terminal closed): as if the window
  // were closed.
  QuitSignals quitSignals;
  std::unique_ptr<QSocketNotifier> quitNotifier;
  if (quitSignals.Install()) {
    quitNotifier = std::make_unique<QSocketNotifier>(quitSignals.Fd(), QSocketNotifier::Read);
    QObject::connect(quitNotifier.get(), &QSocketNotifier::activated, window, [&quitSignals, window] {
      if (quitSignals.Take()) window->OnCancel();
    });
  }
  window->OnInitDialog();
  // An extended settings file read only in part is said once, after the banner.
  if (const char* note = extSettingsNote.Take(); *note != '\0') window->statusBox()->Append(note);
  window->show();
  const int code = app.exec();
  quitNotifier.reset();
  // A settings dialog replaced just before the end is still waiting to be deleted.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // The window has stopped the link and the sound; stop them again in case the
  // run ended another way, then cancel every blocked socket call and join the
  // link threads, and only then let the device and both ciphers go.
  window->EndCall();
  CloseAdvancedSettingDialog();
  delete window;
  JoinPrivateKey();
  return code;
}
