/*
 * Registers the built-in images once and builds the application icon from them.
 */
#include "ui/Resources.h"

#include <QtGlobal>

static void RegisterFyxResources() { Q_INIT_RESOURCE(fyx); }

void InitUiResources() {
  // The static's initialiser runs on the first call only.
  static const bool registered = (RegisterFyxResources(), true);
  (void)registered;
}

QIcon AppIcon() {
  InitUiResources();
  QIcon icon;
  icon.addFile(QStringLiteral(":/images/fyx-16.png"), QSize(16, 16));
  icon.addFile(QStringLiteral(":/images/fyx-32.png"), QSize(32, 32));
  return icon;
}
