// The windows in English ([ui] language=en): every text of the call window, its menu,
// 詳細設定, 拡張設定, the about box and the ringing window, and of their message
// boxes, comes from the translation, with no Japanese left; the mnemonics stay, one
// letter each per window or menu; Qt's own texts follow the language; and every
// text fits where it stands, the windows within an 800×600 screen. Run once as it
// is and once at QT_SCALE_FACTOR=2 (ui_english_scaled_test).

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "TestSupport.h"
#include "ui/CAboutDlg.h"
#include "ui/CAdvancedSettingDlg.h"
#include "ui/CExtendedSettingDlg.h"
#include "ui/CIncomingCallDlg.h"
#include "ui/CVoiceDlg.h"
#include "ui/StatusBox.h"
#include "ui/Translations.h"

namespace {

// Japanese: kana, CJK ideographs and punctuation, full- and half-width forms.
bool HasJapanese(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x3000 && u <= 0x9FFF) || (u >= 0xFF00 && u <= 0xFFEF);
  });
}

// 表示言語 / Language is in both languages in either: its texts say it in English too.
bool IsBilingual(QString text) {
  text.remove(QLatin1Char('&'));
  return text.contains(QLatin1String("Language")) || text == QLatin1String("English") ||
         text == QString::fromUtf8("日本語") || text.contains(QLatin1String("next start"));
}

// The texts a window shows, each with the widget it is on: its title, and its
// labels', buttons', groups', pages' and lists' texts.
struct Shown {
  QWidget* widget;
  QString text;
};
std::vector<Shown> TextsOf(QWidget& window) {
  std::vector<Shown> texts{{&window, window.windowTitle()}};
  for (QWidget* w : window.findChildren<QWidget*>()) {
    if (auto* l = qobject_cast<QLabel*>(w)) texts.push_back({w, l->text()});
    if (auto* b = qobject_cast<QAbstractButton*>(w)) texts.push_back({w, b->text()});
    if (auto* g = qobject_cast<QGroupBox*>(w)) texts.push_back({w, g->title()});
    if (auto* t = qobject_cast<QTabBar*>(w))
      for (int i = 0; i < t->count(); ++i) texts.push_back({w, t->tabText(i)});
    if (auto* c = qobject_cast<QComboBox*>(w))
      for (int i = 0; i < c->count(); ++i) texts.push_back({w, c->itemText(i)});
  }
  return texts;
}

// The texts of a menu's items, its submenus' included.
void MenuTexts(const QMenu& menu, std::vector<QString>& texts) {
  for (QAction* a : menu.actions()) {
    texts.push_back(a->text());
    if (a->menu()) MenuTexts(*a->menu(), texts);
  }
}

// The letter after the single & of `text`, lowercase; none for a text without one.
QChar Mnemonic(const QString& text) {
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != QLatin1Char('&')) continue;
    if (text[i + 1] == QLatin1Char('&')) {
      ++i;
      continue;
    }
    return text[i + 1].toLower();
  }
  return QChar();
}

// The window's mnemonic letters, and whether each is used once.
struct Mnemonics {
  std::vector<QChar> letters;
  bool Unique() const {
    std::set<QChar> seen(letters.begin(), letters.end());
    return seen.size() == letters.size();
  }
};
Mnemonics MnemonicsOf(const std::vector<QString>& texts) {
  Mnemonics m;
  for (const QString& t : texts)
    if (const QChar c = Mnemonic(t); !c.isNull()) m.letters.push_back(c);
  return m;
}
std::vector<QString> Plain(const std::vector<Shown>& shown) {
  std::vector<QString> texts;
  for (const Shown& s : shown) texts.push_back(s.text);
  return texts;
}

// Where a text is cut: the widgets of `window` whose text does not fit their size, or
// that stand outside their parent, of those shown (the page chosen, of a window with
// pages). Word-wrapped labels must be tall enough.
QStringList Clipped(QWidget& window) {
  QStringList cut;
  for (QWidget* w : window.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&window) || w->isWindow()) continue;
    const QString name = QString::fromLatin1(w->metaObject()->className());
    QString text;
    bool fits = true;
    if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty()) {
      text = l->text();
      fits = l->wordWrap() ? l->height() >= l->heightForWidth(l->width())
                           : l->width() >= l->sizeHint().width() && l->height() >= l->fontMetrics().height();
    } else if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty()) {
      text = b->text();
      fits = b->width() >= b->sizeHint().width() ||
             // A push button's frame leaves its text room; the text alone must fit.
             (qobject_cast<QPushButton*>(b) && b->width() >= b->fontMetrics().horizontalAdvance(b->text()) + 4);
    } else if (auto* g = qobject_cast<QGroupBox*>(w); g && !g->title().isEmpty()) {
      text = g->title();
      fits = g->width() >= g->fontMetrics().horizontalAdvance(g->title()) + 8;
    }
    if (!fits) cut << name + QLatin1String(": ") + text;
    if (QWidget* p = w->parentWidget(); !text.isEmpty() && p && !p->rect().contains(w->geometry()))
      cut << name + QLatin1String(" outside its parent: ") + text;
  }
  return cut;
}

// Pairs of the window's texts that overlap one another (group frames aside, which
// stand behind what they hold), as "text | text".
std::set<QString> Overlaps(QWidget& window) {
  std::vector<Shown> shown;
  for (const Shown& s : TextsOf(window))
    if (s.widget != &window && !qobject_cast<QGroupBox*>(s.widget) && !qobject_cast<QComboBox*>(s.widget) &&
        !qobject_cast<QTabBar*>(s.widget) && !s.text.isEmpty() && s.widget->isVisibleTo(&window))
      shown.push_back(s);
  std::set<QString> pairs;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    for (std::size_t j = i + 1; j < shown.size(); ++j) {
      const QRect a(shown[i].widget->mapTo(&window, QPoint()), shown[i].widget->size());
      const QRect b(shown[j].widget->mapTo(&window, QPoint()), shown[j].widget->size());
      if (a.intersects(b)) pairs.insert(QString::number(i) + QLatin1String(" | ") + QString::number(j));
    }
  }
  return pairs;
}

// `check` on each page of the window in turn, laid out as shown (once for a window
// without pages), with the page's number; the first page is chosen again after.
template <typename Check>
void ForEachPage(QWidget& window, Check check) {
  auto* pages = window.findChild<QTabWidget*>();
  if (pages == nullptr) {
    check(0);
    return;
  }
  for (int i = 0; i < pages->count(); ++i) {
    pages->setCurrentIndex(i);
    QCoreApplication::processEvents();
    if (QLayout* l = pages->currentWidget()->layout()) l->activate();
    check(i);
  }
  pages->setCurrentIndex(0);
}

// What Clipped and Overlaps find on every page of the window, each overlap with its
// page's number.
struct Faults {
  QStringList cut;
  std::set<QString> overlaps;
};
Faults FaultsOf(QWidget& window) {
  Faults f;
  ForEachPage(window, [&](int page) {
    f.cut << Clipped(window);
    for (const QString& o : Overlaps(window)) f.overlaps.insert(QString::number(page) + QLatin1Char(':') + o);
  });
  return f;
}

}  // namespace

class EnglishTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<ScratchDir> scratch_;
  std::vector<QString> messages_;

  // Each window of the program, built anew in the language in force.
  struct Windows {
    std::unique_ptr<CVoiceDlg> call;
    std::unique_ptr<CAdvancedSettingDlg> settings;
    std::unique_ptr<CExtendedSettingDlg> extended;
    std::unique_ptr<CAboutDlg> about;
    std::unique_ptr<CIncomingCallDlg> ringing;
    std::vector<QWidget*> All() const {
      return {call.get(), settings.get(), extended.get(), about.get(), ringing.get()};
    }
  };
  static Windows Build() {
    Windows w;
    w.call = std::make_unique<CVoiceDlg>(fake::Link(), fake::Parts());
    w.call->OnInitDialog();
    w.settings = std::make_unique<CAdvancedSettingDlg>();
    w.settings->OnInitDialog();
    w.extended = std::make_unique<CExtendedSettingDlg>();
    w.about = std::make_unique<CAboutDlg>();
    w.ringing = std::make_unique<CIncomingCallDlg>(QStringLiteral("10.0.0.2"));
    // Laid out as they are shown.
    for (QWidget* window : w.All()) {
      window->show();
      if (!QTest::qWaitForWindowExposed(window)) qWarning("%s not shown", window->metaObject()->className());
    }
    return w;
  }

  // The call window's menu with every item it can have: its recent calls, and a
  // caller who rings, to put on the allow list.
  static std::vector<QString> CallMenuTexts(CVoiceDlg& window) {
    if (!window.incoming().Ringing()) {
      unansweredCaller.store(0x0A000003);
      window.OnPeerCalled();
    }
    std::unique_ptr<QMenu> menu(window.CreateSystemMenu(nullptr));
    std::vector<QString> texts;
    MenuTexts(*menu, texts);
    return texts;
  }

  // The message boxes of 詳細設定 and 拡張設定: the restart notice, a number out of
  // range, a key that is too long, an allow list that is no list of addresses.
  std::vector<QString> MessageTexts() {
    messages_.clear();
    {
      CAdvancedSettingDlg dialog;
      dialog.OnInitDialog();
      qobject_cast<QLineEdit*>(dialog.Control(1003))->setText(QStringLiteral("0"));
      dialog.OnOK();
    }
    {
      CExtendedSettingDlg dialog;
      dialog.allowListEdit()->setText(QStringLiteral("10.0.0.1, example.org"));
      dialog.OnOK();
    }
    return messages_;
  }

 private slots:
  void initTestCase() {
    CAdvancedSettingDlg::SetMessageSink([this](QWidget*, const QString& text) { messages_.push_back(text); });
    CExtendedSettingDlg::SetMessageSink([this](QWidget*, const QString& text) { messages_.push_back(text); });
  }
  void cleanupTestCase() {
    CAdvancedSettingDlg::SetMessageSink(nullptr);
    CExtendedSettingDlg::SetMessageSink(nullptr);
  }
  void init() {
    scratch_ = std::make_unique<ScratchDir>();
    ResetProcessState();
    extSettings.recentCalls.addresses = {0x0A000002, 0x0A000003};
    unansweredCaller.store(0);
  }
  void cleanup() {
    InstallTranslations(UiLanguage::kJapanese);
    scratch_.reset();
  }

  // In English no window, menu or message box shows Japanese, except 表示言語 /
  // Language, which says itself in both; in Japanese the same texts are Japanese,
  // as the program's own.
  void everyTextIsEnglish() {
    QVERIFY(InstallTranslations(UiLanguage::kEnglish));
    const Windows w = Build();
    QStringList japanese;
    for (QWidget* window : w.All())
      for (const Shown& s : TextsOf(*window))
        if (HasJapanese(s.text) && !IsBilingual(s.text)) japanese << s.text;
    const std::vector<QString> menu = CallMenuTexts(*w.call);
    QCOMPARE(menu.size(), std::size_t(5 + 2));  // 5 items, the 2 recent calls among them
    for (const QString& t : menu)
      if (HasJapanese(t)) japanese << t;
    const std::vector<QString> messages = MessageTexts();
    QCOMPARE(messages.size(), std::size_t(3));  // the restart notice, the port, the allow list
    for (const QString& t : messages)
      if (HasJapanese(t)) japanese << t;
    QVERIFY2(japanese.isEmpty(), qPrintable(japanese.join(QLatin1String(" / "))));
    QCOMPARE(w.about->windowTitle(), QStringLiteral("About fyx.exe"));
    QCOMPARE(w.ringing->windowTitle(), QStringLiteral("Incoming call"));
    QCOMPARE(w.extended->windowTitle(), QStringLiteral("Extended Settings"));
    QVERIFY(messages[1].startsWith(QLatin1String("Port 1: enter a whole number from 1 to 65535")));
    // What the status box says stays as it was.
    QVERIFY(w.call->statusBox()->toPlainText().contains(QLatin1String("Welcome to")));

    InstallTranslations(UiLanguage::kJapanese);
    const Windows ja = Build();
    QCOMPARE(ja.extended->windowTitle(), QString::fromUtf8(kExtendedSettingTitle));
    QCOMPARE(ja.about->windowTitle(), QString::fromUtf8("fyx.exeのﾊﾞｰｼﾞｮﾝ情報"));
    for (const QString& t : MessageTexts()) QVERIFY2(HasJapanese(t), qPrintable(t));
  }

  // Every mnemonic of the Japanese windows and menu is there in English too, and no
  // letter serves two texts of one window or of the menu.
  void mnemonicsStayUnique() {
    std::vector<std::vector<QString>> japanese, english;
    for (UiLanguage language : {UiLanguage::kJapanese, UiLanguage::kEnglish}) {
      QVERIFY(InstallTranslations(language));
      const Windows w = Build();
      auto& sets = language == UiLanguage::kEnglish ? english : japanese;
      for (QWidget* window : w.All()) sets.push_back(Plain(TextsOf(*window)));
      sets.push_back(CallMenuTexts(*w.call));
    }
    for (std::size_t i = 0; i < english.size(); ++i) {
      const Mnemonics ja = MnemonicsOf(japanese[i]), en = MnemonicsOf(english[i]);
      QVERIFY2(en.Unique(), qPrintable(QString::number(i)));
      QCOMPARE(en.letters.size(), ja.letters.size());
    }
  }

  // A line edit's context menu is in the windows' language: Qt's Japanese with ja
  // (when Qt's translations are installed), Qt's own English with en.
  void lineEditMenuFollowsTheLanguage_data() {
    QTest::addColumn<int>("language");
    QTest::newRow("en") << int(UiLanguage::kEnglish);
    QTest::newRow("ja") << int(UiLanguage::kJapanese);
  }
  void lineEditMenuFollowsTheLanguage() {
    QFETCH(int, language);
    QVERIFY(InstallTranslations(UiLanguage(language)));
    QLineEdit edit(QStringLiteral("10.0.0.2"));
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    std::vector<QString> texts;
    MenuTexts(*menu, texts);
    QStringList all;
    for (const QString& t : texts) all << t;
    const bool anyJapanese = std::any_of(texts.begin(), texts.end(), HasJapanese);
    if (UiLanguage(language) == UiLanguage::kEnglish) {
      QVERIFY2(!anyJapanese, qPrintable(all.join(QLatin1String(" / "))));
      QVERIFY2(all.join(QLatin1Char('/')).remove(QLatin1Char('&')).contains(QLatin1String("Select All")),
               qPrintable(all.join(QLatin1String(" / "))));
    } else {
      if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QLatin1String("/qtbase_ja.qm")))
        QSKIP("Qt's Japanese translation (qtbase_ja.qm, package qt6-translations-l10n) is not installed");
      QVERIFY2(anyJapanese, qPrintable(all.join(QLatin1String(" / "))));
    }
  }

  // In English every text fits its place and no two texts overlap, but for what the
  // classic layout does in Japanese too (its 8bit and 16bit stand as they always
  // did); each window fits the 800×600 screen (in device pixels at scale 1).
  void layoutHoldsTheEnglishTexts() {
    std::vector<std::set<QString>> overlapsJa;
    std::vector<int> widthsJa;
    QStringList cutJa;
    {
      InstallTranslations(UiLanguage::kJapanese);
      const Windows ja = Build();
      for (QWidget* window : ja.All()) {
        const Faults f = FaultsOf(*window);
        overlapsJa.push_back(f.overlaps);
        widthsJa.push_back(window->width());
        cutJa << f.cut;
      }
    }
    QVERIFY(InstallTranslations(UiLanguage::kEnglish));
    const Windows w = Build();
    const std::vector<QWidget*> windows = w.All();
    const QSize screen = QGuiApplication::primaryScreen()->size();
    const qreal scale = QGuiApplication::primaryScreen()->devicePixelRatio();
    for (std::size_t i = 0; i < windows.size(); ++i) {
      QWidget& window = *windows[i];
      const QString name = QString::fromLatin1(window.metaObject()->className());
      const Faults faults = FaultsOf(window);
      QStringList cut = faults.cut;
      cut.removeIf([&cutJa](const QString& c) { return cutJa.contains(c); });
      QVERIFY2(cut.isEmpty(), qPrintable(name + QLatin1String(": ") + cut.join(QLatin1String(" / "))));
      const std::set<QString>& overlaps = faults.overlaps;
      QVERIFY2(std::includes(overlapsJa[i].begin(), overlapsJa[i].end(), overlaps.begin(), overlaps.end()),
               qPrintable(name));
      if (scale == 1.0) {
        QVERIFY2(window.width() <= 800 && window.height() <= 600,
                 qPrintable(name + QStringLiteral(" %1x%2").arg(window.width()).arg(window.height())));
        QVERIFY(window.height() <= screen.height());
      }
      QVERIFY2(window.width() <= std::max(widthsJa[i], 800), qPrintable(name));
    }
  }
};

QTEST_MAIN(EnglishTest)
#include "english_test.moc"
