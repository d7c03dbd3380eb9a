// The extended settings dialog: its item on the call window's menu, opening it
// modally from there, what it shows, OK (the file and the values in force), キャンセル
// (nothing), a save that fails, and a layout that holds its texts.

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

#include "TestSupport.h"
#include "ui/CExtendedSettingDlg.h"
#include "ui/CVoiceDlg.h"
#include "ui/DialogUnits.h"
#include "ui/ExtSettingsFile.h"

namespace {

const QString kAboutItem = QString::fromUtf8("fyx.exe のﾊﾞｰｼﾞｮﾝ情報(&A)...");
const QString kExplanation = QString::fromUtf8(
    "受信した音声を届きしだい再生し、遅延を小さくします。次の通話から有効です。相手と同じ設定でなくても通話できます。");

}  // namespace

class ExtSettingsDialogTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<ScratchDir> scratch_;
  QStringList messages_;

  QString FilePath() const { return scratch_->File(kExtSettingsFileName); }

 private slots:
  void init() {
    scratch_ = std::make_unique<ScratchDir>();
    ResetProcessState();
    messages_.clear();
    CExtendedSettingDlg::SetMessageSink([this](QWidget*, const QString& text) { messages_.append(text); });
  }
  void cleanup() {
    CExtendedSettingDlg::SetMessageSink(nullptr);
    scratch_.reset();
  }

  // The item stands above the about item, with E as its mnemonic.
  void menuItemAboveTheAboutItem() {
    CVoiceDlg window(fake::Link(), fake::Parts());
    std::unique_ptr<QMenu> menu(window.CreateSystemMenu(nullptr));
    QCOMPARE(menu->actions().size(), 2);
    QCOMPARE(menu->actions()[0]->text(), QString::fromUtf8("拡張設定(&E)..."));
    QCOMPARE(QKeySequence::mnemonic(menu->actions()[0]->text()), QKeySequence(Qt::ALT | Qt::Key_E));
    QCOMPARE(menu->actions()[1]->text(), kAboutItem);
  }

  // Chosen from the menu, the dialog opens modally over the call window and shows the
  // values in force; closing it returns to the window.
  void opensModallyFromTheMenu_data() {
    QTest::addColumn<bool>("lowLatency");
    QTest::newRow("off") << false;
    QTest::newRow("on") << true;
  }
  void opensModallyFromTheMenu() {
    QFETCH(bool, lowLatency);
    extSettings.lowLatency = lowLatency;
    CVoiceDlg window(fake::Link(), fake::Parts());
    window.OnInitDialog();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    std::unique_ptr<QMenu> menu(window.CreateSystemMenu(&window));
    bool found = false, modal = false, checked = !lowLatency;
    QWidget* parent = nullptr;
    QString title, boxText, labels;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<CExtendedSettingDlg*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      found = true;
      modal = dialog->isModal() && dialog->isVisible();
      parent = dialog->parentWidget();
      title = dialog->windowTitle();
      QCheckBox* box = dialog->OptionBox(&ExtSettings::lowLatency);
      checked = box->isChecked();
      boxText = box->text();
      for (QLabel* label : dialog->findChildren<QLabel*>()) labels += label->text();
      dialog->cancelButton()->click();
    });
    menu->actions()[0]->trigger();  // returns when the dialog is closed
    QVERIFY(found);
    QVERIFY(modal);
    QCOMPARE(parent, &window);
    QCOMPARE(title, QString::fromUtf8("拡張設定"));
    QCOMPARE(boxText, QString::fromUtf8("低遅延再生(&L)"));
    QCOMPARE(labels, kExplanation);
    QCOMPARE(checked, lowLatency);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(extSettings.lowLatency, lowLatency);
    QVERIFY(!QFile::exists(FilePath()));
    window.OnCancel();
  }

  // OK writes the box's value to the file and puts it in force, each way.
  void okWritesTheFileAndTheValues() {
    for (bool on : {true, false}) {
      CExtendedSettingDlg dialog;
      QCheckBox* box = dialog.OptionBox(&ExtSettings::lowLatency);
      QCOMPARE(box->isChecked(), !on);
      box->click();
      dialog.okButton()->click();
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
      QCOMPARE(extSettings.lowLatency, on);
      const ExtSettingsRead read = ReadExtSettingsFile();
      QVERIFY(read.complete);
      QCOMPARE(read.values.lowLatency, on);
    }
    QCOMPARE(messages_, QStringList());
  }

  // OK with nothing changed still writes the file (the values as shown).
  void okWithNothingChangedWritesTheFile() {
    CExtendedSettingDlg dialog;
    dialog.okButton()->click();
    QCOMPARE(ReadWholeFile(FilePath()), QByteArray("[devices]\ninput=\noutput=\n\n[echo]\nmode=off\n"
                                                    "noiseSuppression=false\n\n[playback]\nlowLatency=false\n"));
  }

  // キャンセル, Escape and the close box change nothing and write nothing.
  void cancelChangesNothing_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("キャンセル") << "button";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("close box") << "close";
  }
  void cancelChangesNothing() {
    QFETCH(QString, how);
    const QByteArray old("[playback]\nlowLatency=false\n; mine\n");
    {
      QFile file(FilePath());
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(old);
    }
    CExtendedSettingDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.OptionBox(&ExtSettings::lowLatency)->click();
    if (how == "button") {
      dialog.cancelButton()->click();
    } else if (how == "escape") {
      QTest::keyClick(&dialog, Qt::Key_Escape);
    } else {
      dialog.close();
    }
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(extSettings.lowLatency, false);
    QCOMPARE(ReadWholeFile(FilePath()), old);
  }

  // A save that fails says so, names the file and the reason, keeps the values in
  // force and what stands at the name, and leaves the dialog open.
  void failedSaveSaysSo() {
    QVERIFY(QDir().mkdir(FilePath()));
    CExtendedSettingDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.OptionBox(&ExtSettings::lowLatency)->click();
    dialog.okButton()->click();
    QCOMPARE(messages_, QStringList{QString::fromUtf8("拡張設定を保存できませんでした。\nfyx_ext.ini: ") +
                                    QString::fromLocal8Bit(std::strerror(EISDIR))});
    QCOMPARE(extSettings.lowLatency, false);
    QVERIFY(dialog.isVisible());
    QVERIFY(QFileInfo(FilePath()).isDir());
    dialog.cancelButton()->click();
    QCOMPARE(extSettings.lowLatency, false);
  }

  // The texts fit their places: the explanation wraps within the dialog, the buttons
  // lie below it at the bottom right, OK is the default, the size is fixed.
  void layoutHoldsTheTexts() {
    CExtendedSettingDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QRect inside = dialog.rect();
    QCheckBox* box = dialog.OptionBox(&ExtSettings::lowLatency);
    QLabel* explanation = dialog.findChild<QLabel*>();
    QVERIFY(explanation != nullptr && explanation->wordWrap());
    for (QWidget* w : std::initializer_list<QWidget*>{box, explanation, dialog.okButton(), dialog.cancelButton()})
      QVERIFY2(inside.contains(w->geometry()), w->metaObject()->className());
    QVERIFY(box->width() >= box->sizeHint().width());
    QVERIFY(explanation->height() >= explanation->heightForWidth(explanation->width()));
    QVERIFY(explanation->geometry().top() >= box->geometry().bottom());
    QVERIFY(explanation->geometry().left() > box->geometry().left());
    QVERIFY(dialog.okButton()->geometry().top() > explanation->geometry().bottom());
    QCOMPARE(dialog.okButton()->geometry().top(), dialog.cancelButton()->geometry().top());
    QVERIFY(dialog.okButton()->geometry().right() < dialog.cancelButton()->geometry().left());
    QVERIFY(dialog.okButton()->isDefault());
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QCOMPARE(dialog.font(), DialogFont());
    const DialogUnits du(dialog.font());
    QCOMPARE(dialog.okButton()->size(), QSize(du.X(50), du.Y(14)));
  }
};

QTEST_MAIN(ExtSettingsDialogTest)
#include "ext_settings_dialog_test.moc"
