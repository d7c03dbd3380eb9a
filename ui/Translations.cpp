#include "ui/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QString>
#include <QTranslator>

namespace {

// The translators in force; the application holds them by pointer.
QTranslator& OwnTranslator() {
  static QTranslator translator;
  return translator;
}
QTranslator& QtTranslator() {
  static QTranslator translator;
  return translator;
}

}  // namespace

bool InstallTranslations(UiLanguage language) {
  QCoreApplication::removeTranslator(&OwnTranslator());
  QCoreApplication::removeTranslator(&QtTranslator());
  if (language == UiLanguage::kJapanese) {
    // The windows' texts are Japanese already; only Qt's own need their translation.
    if (QtTranslator().load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
      QCoreApplication::installTranslator(&QtTranslator());
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    return true;
  }
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  if (!OwnTranslator().load(QStringLiteral(":/i18n/fyx_en.qm"))) return false;
  QCoreApplication::installTranslator(&OwnTranslator());
  return true;
}
