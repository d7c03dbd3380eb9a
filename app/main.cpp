#include <QApplication>

#include "app/Run.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  return RunApplication(app);
}
