#pragma once
// The language of the windows. Japanese is the program's own: its texts are the
// source texts, shown as they are. English comes from the translation built with the
// program (res/translations/fyx_en.ts, embedded as :/i18n/fyx_en.qm). Qt's own texts
// (a line edit's context menu, a message box's buttons) follow the same language:
// Qt's translation of its own texts for Japanese, Qt's built-in English otherwise.

#include "settings/ExtSettings.h"

// Installs the translators of `language` in the application, replacing those of an
// earlier call. Returns false when the program's own translation could not be loaded
// (the windows then stay in Japanese); Qt's own Japanese texts are optional (without
// the package that holds them, Qt's texts are in English). User-interface thread,
// with the QApplication made and before the first window is.
bool InstallTranslations(UiLanguage language);
