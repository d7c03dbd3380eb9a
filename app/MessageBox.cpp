/*
 * Writes a fatal message to stderr first, so that it is kept even when no window system allows the
 * modal box that follows.
 */
#include "app/MessageBox.h"

#include <QCoreApplication>
#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <memory>

bool HaveWindowSystem() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

void ShowFatalMessage(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
  ShowMessageBox(text);
}

void ShowMessageBox(const char* text) {
  if (!HaveWindowSystem()) return;
  // Declared before the box, so destroyed after it; stays empty when a QApplication already
  // exists, as Qt allows only one.
  std::unique_ptr<QApplication> own;
  if (!QApplication::instance()) {
    // QApplication keeps references to these, so they must outlive it.
    static int argc = 1;
    static char name[] = "fyx";
    static char* argv[] = {name, nullptr};
    own = std::make_unique<QApplication>(argc, argv);
  }
  // In the language of the windows where a translation is loaded; stderr keeps the text.
  QString message = QCoreApplication::translate("MessageBox", text);
  message.replace("\r\n", "\n");
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("FYX"), message, QMessageBox::Ok);
  box.exec();
}
