#include "app/Run.h"

#include <QApplication>
#include <QLabel>

// Placeholder until the call window exists.
int RunApplication(QApplication& app) {
  QLabel label("FYX");
  label.show();
  return app.exec();
}
