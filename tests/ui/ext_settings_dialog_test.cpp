// The extended settings dialog: its item on the call window's menu, opening it
// modally from there, what it shows (the device lists from a stand-in of the server),
// OK (the file and the values in force), キャンセル (nothing), a save that fails, and a
// layout that holds its texts.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QtTest>

#include "TestSupport.h"
#include "settings/Settings.h"
#include "ui/CExtendedSettingDlg.h"
#include "ui/CVoiceDlg.h"
#include "ui/DialogUnits.h"
#include "ui/ExtSettingsFile.h"

namespace {

const QString kAboutItem = QString::fromUtf8("fyx.exe のﾊﾞｰｼﾞｮﾝ情報(&A)...");
const QString kExplanation = QString::fromUtf8(
    "受信した音声を届きしだい再生し、遅延を小さくします。次の通話から有効です。相手と同じ設定でなくても通話できます。");

// The echo modes in the order shown, with their texts and mnemonics.
struct ModeRow {
  EchoMode mode;
  const char* text;
  Qt::Key mnemonic;
};
constexpr ModeRow kModes[] = {
    {EchoMode::kOff, "なし(&N)", Qt::Key_N},
    {EchoMode::kServer, "サウンドサーバー(&S)", Qt::Key_S},
    {EchoMode::kBuiltin, "内蔵(&B)", Qt::Key_B},
};

// Which echo-mode buttons are checked, as "off", "server", "builtin" joined by "+".
QString CheckedModes(const CExtendedSettingDlg& dialog) {
  const char* names[] = {"off", "server", "builtin"};
  QStringList checked;
  for (const ModeRow& m : kModes)
    if (dialog.EchoModeButton(m.mode)->isChecked()) checked << names[int(m.mode)];
  return checked.join('+');
}

// A server's devices as the dialog's lister gives them.
SoundDeviceLists ServerLists() {
  SoundDeviceLists lists;
  lists.reached = true;
  lists.outputs = {{"alsa_output.pci-0000_00_1f.3.analog-stereo", "Built-in Audio Analog Stereo"},
                   {"alsa_output.pci-0000_01_00.1.hdmi-stereo", "HDMI ディスプレイ"}};
  lists.inputs = {{"alsa_input.pci-0000_00_1f.3.analog-stereo", "Built-in Audio Analog Stereo"},
                  {"alsa_input.usb-Mic-00.mono-fallback", "USB マイク"}};
  return lists;
}

// A list's items as "text=data" joined by "|".
QString Items(const QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i) + "=" + box->itemData(i).toString();
  return items.join('|');
}

}  // namespace

class ExtSettingsDialogTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<ScratchDir> scratch_;
  QStringList messages_;
  SoundDeviceLists lists_;  // what the dialog's lister gives: the server's devices

  QString FilePath() const { return scratch_->File(kExtSettingsFileName); }

 private slots:
  void init() {
    scratch_ = std::make_unique<ScratchDir>();
    ResetProcessState();
    messages_.clear();
    CExtendedSettingDlg::SetMessageSink([this](QWidget*, const QString& text) { messages_.append(text); });
    lists_ = SoundDeviceLists{};  // no server
    CExtendedSettingDlg::SetDeviceLister([this] { return lists_; });
  }
  void cleanup() {
    CExtendedSettingDlg::SetMessageSink(nullptr);
    CExtendedSettingDlg::SetDeviceLister(nullptr);
    scratch_.reset();
  }

  // The item stands above the about item, below the mute item, with E as its mnemonic.
  void menuItemAboveTheAboutItem() {
    CVoiceDlg window(fake::Link(), fake::Parts());
    std::unique_ptr<QMenu> menu(window.CreateSystemMenu(nullptr));
    QCOMPARE(menu->actions().size(), 4);
    QCOMPARE(menu->actions()[1]->text(), QString::fromUtf8("拡張設定(&E)..."));
    QCOMPARE(QKeySequence::mnemonic(menu->actions()[1]->text()), QKeySequence(Qt::ALT | Qt::Key_E));
    QCOMPARE(menu->actions().back()->text(), kAboutItem);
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
    QString title, boxText;
    QStringList labels;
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
      for (QLabel* label : dialog->findChildren<QLabel*>()) labels << label->text();
      dialog->cancelButton()->click();
    });
    menu->actions()[1]->trigger();  // returns when the dialog is closed
    QVERIFY(found);
    QVERIFY(modal);
    QCOMPARE(parent, &window);
    QCOMPARE(title, QString::fromUtf8("拡張設定"));
    QCOMPARE(boxText, QString::fromUtf8("低遅延再生(&L)"));
    QVERIFY2(labels.contains(kExplanation), qPrintable(labels.join('|')));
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

  // 秘密の通話 (Alt+P) is refused, with the reason, while the calls are keyed with the
  // factory key or the preset common key, and taken with a key of the user's own; it
  // can always be turned off.
  void privateCallTakesOnlyTheUsersOwnKey_data() {
    QTest::addColumn<int>("useDefaultKey");
    QTest::addColumn<QString>("userKey");
    QTest::addColumn<bool>("taken");
    QTest::newRow("the preset common key in use") << 1 << "a key of our own" << false;
    QTest::newRow("the factory user key") << 0 << QString(kFactoryUserKey) << false;
    QTest::newRow("the preset key's text as the user key") << 0 << "the preset" << false;
    QTest::newRow("an empty user key") << 0 << "" << false;
    QTest::newRow("a key of our own") << 0 << "a key of our own" << true;
  }
  void privateCallTakesOnlyTheUsersOwnKey() {
    QFETCH(int, useDefaultKey);
    QFETCH(QString, userKey);
    QFETCH(bool, taken);
    const Settings saved = settings;
    const KeyString savedPreset = defaultCommonKey;
    settings.useDefaultKey = useDefaultKey;
    settings.userKey = userKey.toStdString();
    defaultCommonKey = "the preset";
    {
      CExtendedSettingDlg dialog;
      dialog.show();
      QVERIFY(QTest::qWaitForWindowExposed(&dialog));
      QCheckBox* box = dialog.OptionBox(&ExtSettings::privateCall);
      QVERIFY(box != nullptr);
      QVERIFY(!box->isChecked());
      // The box is on the page 通話: Alt+C shows it, then Alt+P.
      QTest::keyClick(&dialog, Qt::Key_C, Qt::AltModifier);
      QTRY_VERIFY(box->isVisible());
      QTest::keyClick(&dialog, Qt::Key_P, Qt::AltModifier);
      QTRY_VERIFY(box->isChecked());
      dialog.okButton()->click();
      QCOMPARE(extSettings.privateCall, taken);
      QCOMPARE(ReadExtSettingsFile().values.privateCall, taken);
      if (taken) {
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(messages_, QStringList());
      } else {
        QVERIFY(dialog.isVisible());  // stays open, the box as the user left it
        QCOMPARE(messages_, QStringList{QString::fromUtf8(kPrivateKeyRefusedMessage)});
        dialog.cancelButton()->click();
      }
    }
    if (taken) {
      // Off again, whatever the key.
      settings.useDefaultKey = 1;
      CExtendedSettingDlg dialog;
      dialog.OptionBox(&ExtSettings::privateCall)->click();
      dialog.okButton()->click();
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
      QVERIFY(!extSettings.privateCall);
    }
    settings = saved;
    defaultCommonKey = savedPreset;
  }

  // The group エコーキャンセル shows the mode in force (one button of three) and the
  // noise suppression box, which can be changed with 内蔵 only.
  void echoGroupShowsTheValuesInForce_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("noise");
    QTest::addColumn<QString>("checked");
    QTest::newRow("off") << int(EchoMode::kOff) << false << "off";
    QTest::newRow("server, noise suppression kept on") << int(EchoMode::kServer) << true << "server";
    QTest::newRow("builtin") << int(EchoMode::kBuiltin) << false << "builtin";
    QTest::newRow("builtin with noise suppression") << int(EchoMode::kBuiltin) << true << "builtin";
  }
  void echoGroupShowsTheValuesInForce() {
    QFETCH(int, mode);
    QFETCH(bool, noise);
    QFETCH(QString, checked);
    extSettings.echoMode = EchoMode(mode);
    extSettings.noiseSuppression = noise;
    CExtendedSettingDlg dialog;
    QCOMPARE(dialog.echoGroup()->title(), QString::fromUtf8("エコーキャンセル"));
    for (const ModeRow& m : kModes) {
      QRadioButton* button = dialog.EchoModeButton(m.mode);
      QVERIFY(button != nullptr);
      QCOMPARE(button->text(), QString::fromUtf8(m.text));
      QCOMPARE(QKeySequence::mnemonic(button->text()), QKeySequence(Qt::ALT | m.mnemonic));
      QCOMPARE(button->parentWidget(), dialog.echoGroup());
    }
    QCOMPARE(CheckedModes(dialog), checked);
    QCheckBox* box = dialog.OptionBox(&ExtSettings::noiseSuppression);
    QVERIFY(box != nullptr);
    QCOMPARE(box->text(), QString::fromUtf8("ノイズ抑制(&Z)"));
    QCOMPARE(box->isChecked(), noise);
    QCOMPARE(box->isEnabled(), EchoMode(mode) == EchoMode::kBuiltin);
  }

  // The mode chosen and the noise suppression box go to the file and into force. The
  // box keeps its value while another mode is chosen (it is the built-in canceller's).
  void okWritesTheEchoChoice_data() {
    QTest::addColumn<int>("before");
    QTest::addColumn<bool>("noiseBefore");
    QTest::addColumn<int>("choose");
    QTest::addColumn<bool>("clickNoise");  // after choosing
    QTest::addColumn<bool>("noiseAfter");
    QTest::newRow("off to server") << int(EchoMode::kOff) << false << int(EchoMode::kServer) << false << false;
    QTest::newRow("off to builtin with noise suppression")
        << int(EchoMode::kOff) << false << int(EchoMode::kBuiltin) << true << true;
    QTest::newRow("builtin to off keeps noise suppression")
        << int(EchoMode::kBuiltin) << true << int(EchoMode::kOff) << false << true;
    QTest::newRow("server to builtin, noise suppression off")
        << int(EchoMode::kServer) << true << int(EchoMode::kBuiltin) << true << false;
    QTest::newRow("server kept") << int(EchoMode::kServer) << false << int(EchoMode::kServer) << false << false;
  }
  void okWritesTheEchoChoice() {
    QFETCH(int, before);
    QFETCH(bool, noiseBefore);
    QFETCH(int, choose);
    QFETCH(bool, clickNoise);
    QFETCH(bool, noiseAfter);
    extSettings.echoMode = EchoMode(before);
    extSettings.noiseSuppression = noiseBefore;
    extSettings.lowLatency = true;
    CExtendedSettingDlg dialog;
    dialog.EchoModeButton(EchoMode(choose))->click();
    QCheckBox* noise = dialog.OptionBox(&ExtSettings::noiseSuppression);
    QCOMPARE(noise->isEnabled(), EchoMode(choose) == EchoMode::kBuiltin);
    if (clickNoise) noise->click();
    dialog.okButton()->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(int(extSettings.echoMode), choose);
    QCOMPARE(extSettings.noiseSuppression, noiseAfter);
    QCOMPARE(extSettings.lowLatency, true);
    const ExtSettingsRead read = ReadExtSettingsFile();
    QVERIFY(read.complete);
    QCOMPARE(int(read.values.echoMode), choose);
    QCOMPARE(read.values.noiseSuppression, noiseAfter);
    QCOMPARE(read.values.lowLatency, true);
    QCOMPARE(messages_, QStringList());
  }

  // Devices in force that no server lists (there is none here): OK writes them back as
  // they are.
  void okKeepsTheDevices() {
    extSettings.inputDevice = "alsa_input.usb-Mic-00.mono-fallback";
    extSettings.outputDevice = "a, b";
    CExtendedSettingDlg dialog;
    dialog.okButton()->click();
    const ExtSettingsRead read = ReadExtSettingsFile();
    QCOMPARE(read.values.inputDevice, std::string("alsa_input.usb-Mic-00.mono-fallback"));
    QCOMPARE(read.values.outputDevice, std::string("a, b"));
  }

  // The group デバイス: each list has 既定 first (for the server's default), then the
  // server's devices by description with their names as data, and shows the device in
  // force.
  void deviceListsShowTheServersDevices_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("inputAt");
    QTest::addColumn<int>("outputAt");
    QTest::newRow("defaults") << "" << "" << 0 << 0;
    QTest::newRow("chosen ones") << "alsa_input.usb-Mic-00.mono-fallback" << "alsa_output.pci-0000_01_00.1.hdmi-stereo"
                                 << 2 << 2;
    QTest::newRow("one chosen") << "" << "alsa_output.pci-0000_00_1f.3.analog-stereo" << 0 << 1;
  }
  void deviceListsShowTheServersDevices() {
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(int, inputAt);
    QFETCH(int, outputAt);
    lists_ = ServerLists();
    extSettings.inputDevice = input.toStdString();
    extSettings.outputDevice = output.toStdString();
    CExtendedSettingDlg dialog;
    QCOMPARE(dialog.deviceGroup()->title(), QString::fromUtf8("デバイス"));
    QCOMPARE(Items(dialog.inputDeviceBox()),
             QString::fromUtf8("既定=|Built-in Audio Analog Stereo=alsa_input.pci-0000_00_1f.3.analog-stereo|"
                               "USB マイク=alsa_input.usb-Mic-00.mono-fallback"));
    QCOMPARE(Items(dialog.outputDeviceBox()),
             QString::fromUtf8("既定=|Built-in Audio Analog Stereo=alsa_output.pci-0000_00_1f.3.analog-stereo|"
                               "HDMI ディスプレイ=alsa_output.pci-0000_01_00.1.hdmi-stereo"));
    QCOMPARE(dialog.inputDeviceBox()->currentIndex(), inputAt);
    QCOMPARE(dialog.outputDeviceBox()->currentIndex(), outputAt);
    // Each list's name, with its mnemonic, leads to it; the note says what holds.
    QStringList labels;
    for (QLabel* label : dialog.deviceGroup()->findChildren<QLabel*>()) {
      labels << label->text();
      if (label->buddy() == dialog.inputDeviceBox()) QCOMPARE(label->text(), QString::fromUtf8("入力(&I):"));
      if (label->buddy() == dialog.outputDeviceBox()) QCOMPARE(label->text(), QString::fromUtf8("出力(&O):"));
    }
    QVERIFY2(labels.contains(QString::fromUtf8("入力(&I):")) && labels.contains(QString::fromUtf8("出力(&O):")),
             qPrintable(labels.join('|')));
    QVERIFY2(labels.contains(QString::fromUtf8("次の通話から有効です。相手と同じ設定でなくても通話できます。")),
             qPrintable(labels.join('|')));
  }

  // A device in force that the server does not name now (unplugged, or no server at
  // all) stays in its list, marked, and chosen: OK keeps it.
  void aChosenDeviceNotThereIsKept_data() {
    QTest::addColumn<bool>("server");
    QTest::newRow("the server without it") << true;
    QTest::newRow("no server") << false;
  }
  void aChosenDeviceNotThereIsKept() {
    QFETCH(bool, server);
    if (server) lists_ = ServerLists();
    extSettings.inputDevice = "alsa_input.usb-Headset-00";
    extSettings.outputDevice = "alsa_output.usb-Headset-00";
    CExtendedSettingDlg dialog;
    for (QComboBox* box : {dialog.inputDeviceBox(), dialog.outputDeviceBox()}) {
      QCOMPARE(box->count(), server ? 4 : 2);
      QCOMPARE(box->itemText(0), QString::fromUtf8("既定"));
      QCOMPARE(box->currentIndex(), box->count() - 1);
    }
    QCOMPARE(dialog.inputDeviceBox()->currentText(), QString::fromUtf8("alsa_input.usb-Headset-00 (見つかりません)"));
    QCOMPARE(dialog.outputDeviceBox()->currentText(), QString::fromUtf8("alsa_output.usb-Headset-00 (見つかりません)"));
    dialog.okButton()->click();
    QCOMPARE(extSettings.inputDevice, std::string("alsa_input.usb-Headset-00"));
    QCOMPARE(extSettings.outputDevice, std::string("alsa_output.usb-Headset-00"));
    const ExtSettingsRead read = ReadExtSettingsFile();
    QCOMPARE(read.values.inputDevice, std::string("alsa_input.usb-Headset-00"));
    QCOMPARE(read.values.outputDevice, std::string("alsa_output.usb-Headset-00"));
  }

  // OK saves the names of the devices chosen (empty for 既定) and puts them in force;
  // キャンセル keeps the old ones. Chosen with the keys, as a user would: Alt+I or Alt+O
  // goes to the list, the arrows choose.
  void okSavesTheChosenDevices() {
    lists_ = ServerLists();
    extSettings.outputDevice = "alsa_output.pci-0000_00_1f.3.analog-stereo";
    {
      CExtendedSettingDlg dialog;
      dialog.show();
      QApplication::setActiveWindow(&dialog);
      QVERIFY(QTest::qWaitForWindowActive(&dialog));
      // The lists are on the page デバイス: Alt+D shows it.
      QTest::keyClick(&dialog, Qt::Key_D, Qt::AltModifier);
      QTRY_VERIFY(dialog.inputDeviceBox()->isVisible());
      QTest::keyClick(&dialog, Qt::Key_I, Qt::AltModifier);
      QTRY_VERIFY(dialog.inputDeviceBox()->hasFocus());
      QTest::keyClick(dialog.inputDeviceBox(), Qt::Key_Down);
      QTest::keyClick(dialog.inputDeviceBox(), Qt::Key_Down);
      QTest::keyClick(&dialog, Qt::Key_O, Qt::AltModifier);
      QTRY_VERIFY(dialog.outputDeviceBox()->hasFocus());
      QTest::keyClick(dialog.outputDeviceBox(), Qt::Key_Up);
      dialog.cancelButton()->click();
    }
    QCOMPARE(extSettings.inputDevice, std::string());
    QCOMPARE(extSettings.outputDevice, std::string("alsa_output.pci-0000_00_1f.3.analog-stereo"));
    QVERIFY(!QFile::exists(FilePath()));
    {
      CExtendedSettingDlg dialog;
      dialog.inputDeviceBox()->setCurrentIndex(2);
      dialog.outputDeviceBox()->setCurrentIndex(0);
      dialog.okButton()->click();
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    QCOMPARE(extSettings.inputDevice, std::string("alsa_input.usb-Mic-00.mono-fallback"));
    QCOMPARE(extSettings.outputDevice, std::string());
    const ExtSettingsRead read = ReadExtSettingsFile();
    QCOMPARE(read.values.inputDevice, std::string("alsa_input.usb-Mic-00.mono-fallback"));
    QCOMPARE(read.values.outputDevice, std::string());
    QVERIFY(ReadWholeFile(FilePath()).contains("[devices]\ninput=alsa_input.usb-Mic-00.mono-fallback\noutput=\n"));
  }

  // The mnemonics choose: Alt+S, Alt+B, Alt+Z, Alt+N, as a user's keys (a button
  // takes its mnemonic with a short animated click).
  void mnemonicsChooseTheMode() {
    CExtendedSettingDlg dialog;
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QCheckBox* noise = dialog.OptionBox(&ExtSettings::noiseSuppression);
    QCOMPARE(CheckedModes(dialog), QString("off"));
    QTest::keyClick(&dialog, Qt::Key_S, Qt::AltModifier);
    QTRY_COMPARE(CheckedModes(dialog), QString("server"));
    QVERIFY(!noise->isEnabled());
    QTest::keyClick(&dialog, Qt::Key_B, Qt::AltModifier);
    QTRY_COMPARE(CheckedModes(dialog), QString("builtin"));
    QVERIFY(noise->isEnabled());
    QTest::keyClick(&dialog, Qt::Key_Z, Qt::AltModifier);
    QTRY_VERIFY(noise->isChecked());
    QTest::keyClick(&dialog, Qt::Key_N, Qt::AltModifier);
    QTRY_COMPARE(CheckedModes(dialog), QString("off"));
    QVERIFY(!noise->isEnabled());
    QVERIFY(noise->isChecked());
    dialog.cancelButton()->click();
    QCOMPARE(extSettings.echoMode, EchoMode::kOff);
  }

  // OK with nothing changed still writes the file (the values as shown).
  void okWithNothingChangedWritesTheFile() {
    CExtendedSettingDlg dialog;
    dialog.okButton()->click();
    QCOMPARE(ReadWholeFile(FilePath()), QByteArray("[calls]\nallow=\nanswer=all\nrecent=\n\n"
                                                    "[devices]\ninput=\noutput=\n\n[echo]\nmode=off\n"
                                                    "noiseSuppression=false\n\n[playback]\nlowLatency=false\n\n"
                                                    "[privacy]\nprivateCall=false\n\n[ui]\nlanguage=ja\n"));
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
    QLabel* explanation = dialog.pages()->widget(0)->findChild<QLabel*>();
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

    // The group below the low-latency explanation and above the buttons; inside it each
    // choice in the left column with its explanation beside it, whole, row below row.
    QGroupBox* group = dialog.echoGroup();
    QVERIFY(inside.contains(group->geometry()));
    QVERIFY(group->geometry().top() > explanation->geometry().bottom());
    QVERIFY(dialog.okButton()->geometry().top() > group->geometry().bottom());
    std::vector<QWidget*> choices;
    for (const ModeRow& m : kModes) choices.push_back(dialog.EchoModeButton(m.mode));
    choices.push_back(dialog.OptionBox(&ExtSettings::noiseSuppression));
    QList<QLabel*> lines = group->findChildren<QLabel*>();
    QCOMPARE(lines.size(), 5);  // one per choice and the note below them
    int lastBottom = -1;
    for (std::size_t i = 0; i < choices.size(); ++i) {
      QWidget* choice = choices[i];
      QLabel* line = lines[qsizetype(i)];
      QVERIFY2(group->rect().contains(choice->geometry()), qPrintable(QString::number(i)));
      QVERIFY2(group->rect().contains(line->geometry()), qPrintable(QString::number(i)));
      QVERIFY(choice->width() >= choice->sizeHint().width());
      QVERIFY(line->height() >= line->heightForWidth(line->width()));
      QVERIFY(line->geometry().left() > choice->geometry().right());
      QVERIFY(choice->geometry().top() > lastBottom && line->geometry().top() > lastBottom);
      lastBottom = std::max(choice->geometry().bottom(), line->geometry().bottom());
    }
    // ノイズ抑制 stands indented under 内蔵.
    QVERIFY(choices[3]->geometry().left() > choices[2]->geometry().left());
    QLabel* note = lines.back();
    QCOMPARE(note->text(), QString::fromUtf8("いずれも次の通話から有効です。相手と同じ設定でなくても通話できます。"));
    QVERIFY(note->geometry().top() > lastBottom);
    QVERIFY(note->height() >= note->heightForWidth(note->width()));
    // The pages, each with a mnemonic of its own, above the buttons; the group デバイス
    // on a page of its own, its lists and note inside it, shown when its page is chosen.
    QTabWidget* pages = dialog.pages();
    QCOMPARE(pages->count(), 3);
    const QString titles[] = {QString::fromUtf8("音声(&V)"), QString::fromUtf8("デバイス(&D)"), QString::fromUtf8("通話(&C)")};
    for (int i = 0; i < 3; ++i) QCOMPARE(pages->tabText(i), titles[i]);
    QVERIFY(pages->isAncestorOf(group) && pages->widget(0)->isAncestorOf(group));
    QVERIFY(dialog.okButton()->geometry().top() > pages->geometry().bottom());
    QGroupBox* devices = dialog.deviceGroup();
    QVERIFY(pages->widget(1)->isAncestorOf(devices) && pages->widget(1)->isAncestorOf(dialog.microphoneTestGroup()));
    QVERIFY(pages->widget(2)->isAncestorOf(dialog.callsGroup()));
    QVERIFY(!devices->isVisible());
    pages->setCurrentIndex(1);
    QTRY_VERIFY(devices->isVisible());
    QVERIFY(pages->currentWidget()->rect().contains(devices->geometry()));
    QVERIFY(pages->currentWidget()->rect().contains(dialog.microphoneTestGroup()->geometry()));
    QVERIFY(inside.contains(QRect(devices->mapTo(&dialog, QPoint()), devices->size())));
    QVERIFY(dialog.okButton()->geometry().top() > devices->mapTo(&dialog, QPoint(0, devices->height())).y());
    for (QWidget* w : devices->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      QVERIFY2(devices->rect().contains(w->geometry()), w->metaObject()->className());
      if (auto* label = qobject_cast<QLabel*>(w)) QVERIFY(label->height() >= label->heightForWidth(label->width()));
    }
    QVERIFY(dialog.inputDeviceBox()->geometry().bottom() < dialog.outputDeviceBox()->geometry().top());
    // Not a tall column of texts: room is left for what is to come; it fits 800×600.
    QVERIFY2(dialog.height() <= du.Y(240), qPrintable(QStringLiteral("%1 > %2").arg(dialog.height()).arg(du.Y(240))));
    QVERIFY2(dialog.frameGeometry().width() <= 800 && dialog.frameGeometry().height() <= 600,
             qPrintable(QStringLiteral("%1x%2").arg(dialog.frameGeometry().width()).arg(dialog.frameGeometry().height())));
  }
};

QTEST_MAIN(ExtSettingsDialogTest)
#include "ext_settings_dialog_test.moc"
