// The advanced settings dialog: what it shows, its enabled-state rules, the
// validation on save (order, messages, focus, nothing written), the factory
// button, the live volume slider, and reopening.

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QtTest>

#include "sound/ReceiveGain.h"
#include "TestSupport.h"
#include "ui/CAdvancedSettingDlg.h"

namespace {

const QString kNotice = QString::fromUtf8(kRestartNoticeText).replace("\r\n", "\n");

// Every control whose enabled state the rules set.
const QList<int> kRuled = {1017, 103, 1026, 1018, 1025, 1022, 1023, 1024, 1019, 1021};

}  // namespace

class SettingsDialogTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<ScratchDir> scratch_;
  QStringList messages_;

  CAdvancedSettingDlg& Dialog() { return *settingsDialog; }
  QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(Dialog().Control(id)); }
  QCheckBox* Check(int id) { return qobject_cast<QCheckBox*>(Dialog().Control(id)); }
  QPushButton* Button(int id) { return qobject_cast<QPushButton*>(Dialog().Control(id)); }
  QSlider* Slider() { return qobject_cast<QSlider*>(Dialog().Control(1027)); }
  QString VolumeLabel() { return qobject_cast<QLabel*>(Dialog().Control(1028))->text(); }
  QString SettingsFile() { return scratch_->File(kSettingsFileName); }

  QList<int> EnabledRuled() {
    QList<int> on;
    for (int id : kRuled) {
      if (Dialog().Control(id)->isEnabled()) on.append(id);
    }
    return on;
  }

 private slots:
  void init() {
    scratch_ = std::make_unique<ScratchDir>();
    ResetProcessState();
    messages_.clear();
    CAdvancedSettingDlg::SetMessageSink([this](QWidget*, const QString& text) { messages_.append(text); });
    OpenAdvancedSettingDialog();
    QVERIFY(settingsDialog != nullptr);
  }
  void cleanup() {
    CloseAdvancedSettingDialog();
    CAdvancedSettingDlg::SetMessageSink(nullptr);
    scratch_.reset();
  }

  void opensWithTheSettingsInForce() {
    QVERIFY(Dialog().isVisible());
    QCOMPARE(Dialog().windowTitle(), QString::fromUtf8("Advanced Setting (必ず相手側と同じ設定にしてください)"));
    QCOMPARE(Dialog().parentWidget(), nullptr);
    QCOMPARE(Edit(1003)->text(), QString("9090"));
    QCOMPARE(Edit(1004)->text(), QString("9091"));
    QCOMPARE(Edit(1010)->text(), QString("6"));
    QCOMPARE(Edit(1011)->text(), QString("8000"));
    QVERIFY(qobject_cast<QRadioButton*>(Dialog().Control(1013))->isChecked());
    QVERIFY(!qobject_cast<QRadioButton*>(Dialog().Control(1012))->isChecked());
    QVERIFY(!Check(1014)->isChecked() && !Check(1015)->isChecked());
    QVERIFY(Check(1016)->isChecked() && Check(1017)->isChecked() && Check(1020)->isChecked());
    QCOMPARE(Edit(1018)->text(), QString("granite cup"));
    QCOMPARE(Edit(1018)->echoMode(), QLineEdit::Password);
    QCOMPARE(Edit(1018)->maxLength(), 1024);
    QCOMPARE(Edit(1019)->text(), QString("6"));
    QCOMPARE(Edit(1021)->text(), QString("3"));
    QCOMPARE(Edit(1025)->text(), QString("8"));
    QCOMPARE(Slider()->minimum(), -50);
    QCOMPARE(Slider()->maximum(), 50);
    QCOMPARE(Slider()->value(), 0);
    QCOMPARE(VolumeLabel(), QString::fromUtf8("±0"));
    QCOMPARE(EnabledRuled(), (QList<int>{1017, 1022, 1023, 1024, 1019, 1021}));
  }

  void otherSettingsInForce() {
    settings.sampleBits = 8;
    settings.useDefaultKey = 0;
    settings.autoClear = 0;
    settings.userKey = "\x82\xA0\x82\xA2";  // "あい" in code page 932
    volumeStep = -12;
    receiveGain.store(0.25);  // as stored; opening must not recompute it
    OpenAdvancedSettingDialog();
    QVERIFY(qobject_cast<QRadioButton*>(Dialog().Control(1012))->isChecked());
    QCOMPARE(Edit(1018)->text(), QString::fromUtf8("あい"));
    QCOMPARE(Slider()->value(), -12);
    QCOMPARE(VolumeLabel(), QString("-12"));
    QCOMPARE(receiveGain.load(), 0.25);
    QCOMPARE(EnabledRuled(), (QList<int>{1017, 103, 1026, 1018, 1025}));
  }

  // Clicks on the three boxes, and the controls enabled after them.
  void enabledStates_data() {
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QList<int>>("enabled");
    QTest::newRow("encryption off") << QList<int>{1016} << QList<int>{1022, 1023, 1024, 1019, 1021};
    QTest::newRow("encryption off and on") << QList<int>{1016, 1016}
                                           << QList<int>{1017, 1022, 1023, 1024, 1019, 1021};
    QTest::newRow("user key") << QList<int>{1017}
                              << QList<int>{1017, 103, 1026, 1018, 1025, 1022, 1023, 1024, 1019, 1021};
    QTest::newRow("user key, encryption off and on")
        << QList<int>{1017, 1016, 1016} << QList<int>{1017, 103, 1026, 1018, 1025, 1022, 1023, 1024, 1019, 1021};
    QTest::newRow("user key then encryption off") << QList<int>{1017, 1016}
                                                  << QList<int>{1022, 1023, 1024, 1019, 1021};
    QTest::newRow("clearing off") << QList<int>{1020} << QList<int>{1017};
    QTest::newRow("clearing off and on") << QList<int>{1020, 1020} << QList<int>{1017, 1022, 1023, 1024, 1019, 1021};
  }
  void enabledStates() {
    QFETCH(QList<int>, clicks);
    QFETCH(QList<int>, enabled);
    for (int id : clicks) Check(id)->click();
    QList<int> on = EnabledRuled();
    std::sort(on.begin(), on.end());
    std::sort(enabled.begin(), enabled.end());
    QCOMPARE(on, enabled);
  }

  // One bad entry each: the notice first, then the message naming the rule, the
  // focus on the entry, nothing written and the dialog still open.
  void rejectsBadEntries_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("focus");  // the box itself, or the checkbox that enables it
    QTest::addColumn<QList<int>>("clicks");  // checkboxes clicked first
    const QString range = QString::fromUtf8("には、%1 から %2 までの整数を入力してください。");
    const QString number = QString::fromUtf8("には、0 以上の整数を半角数字で入力してください。");
    const QString port1 = QString::fromUtf8("ポート１"), port2 = QString::fromUtf8("ポート２");
    QTest::newRow("port 0") << 1003 << "0" << port1 + range.arg(1).arg(65535) << 1003 << QList<int>{};
    QTest::newRow("port 65536") << 1004 << "65536" << port2 + range.arg(1).arg(65535) << 1004 << QList<int>{};
    QTest::newRow("port huge") << 1003 << "99999999999999" << port1 + range.arg(1).arg(65535) << 1003 << QList<int>{};
    QTest::newRow("port blank") << 1003 << "" << port1 + number << 1003 << QList<int>{};
    QTest::newRow("port letters") << 1004 << "90a1" << port2 + number << 1004 << QList<int>{};
    QTest::newRow("port negative") << 1003 << "-1" << port1 + number << 1003 << QList<int>{};
    QTest::newRow("17 slots") << 1010 << "17" << QString::fromUtf8("緩衝帯バッファ数") + range.arg(3).arg(16) << 1010 << QList<int>{};
    QTest::newRow("1999 Hz") << 1011 << "1999" << QString::fromUtf8("サンプリング周波数") + range.arg(2000).arg(16000) << 1011 << QList<int>{};
    QTest::newRow("interval 4") << 1019 << "4" << QString::fromUtf8("検出時間間隔") + range.arg(5).arg(30) << 1019 << QList<int>{};
    QTest::newRow("limit 13") << 1021 << "13" << QString::fromUtf8("バッファ上限") + range.arg(2).arg(12) << 1021 << QList<int>{};
    QTest::newRow("129 rounds") << 1025 << "129" << QString::fromUtf8("暗号の段数") + range.arg(1).arg(128) << 1025 << QList<int>{1017};
    QTest::newRow("200 rounds in a disabled box") << 1025 << "200" << QString::fromUtf8("暗号の段数") + range.arg(1).arg(128) << 1017 << QList<int>{};
    QTest::newRow("key over 1024 bytes") << 1018 << QString(513, QChar(0x3042))
                                         << QString::fromUtf8("ユーザー定義共通鍵が長すぎます。1024 バイト（全角文字は 1 文字 2 バイト）以内で入力してください。") << 1018 << QList<int>{1017};
    QTest::newRow("key not in code page 932") << 1018 << QString::fromUtf8("한국어 key")
                                              << QString::fromUtf8("ユーザー定義共通鍵に、共通鍵に使えない文字（Shift_JIS で表せない文字）が含まれています。") << 1017 << QList<int>{};
    QTest::newRow("rounds with encryption off") << 1025 << "0" << QString::fromUtf8("暗号の段数") + range.arg(1).arg(128) << 1016 << QList<int>{1017, 1016};
    QTest::newRow("limit with clearing off") << 1021 << "1" << QString::fromUtf8("バッファ上限") + range.arg(2).arg(12) << 1020 << QList<int>{1020};
  }
  void rejectsBadEntries() {
    QFETCH(int, id);
    QFETCH(QString, text);
    QFETCH(QString, message);
    QFETCH(int, focus);
    QFETCH(QList<int>, clicks);
    for (int box : clicks) Check(box)->click();
    Dialog().show();
    QApplication::setActiveWindow(&Dialog());
    QVERIFY(QTest::qWaitForWindowActive(&Dialog()));
    Edit(id)->setText(text);
    Button(1)->click();
    QCOMPARE(messages_, (QStringList{kNotice, message}));
    QCOMPARE(QApplication::focusWidget(), Dialog().Control(focus));
    QVERIFY(Dialog().isVisible());
    QVERIFY(!QFile::exists(SettingsFile()));
  }

  // The first bad entry in the exchange order is the one reported.
  void reportsTheFirstBadEntry_data() {
    QTest::addColumn<QList<int>>("ids");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("reported");
    QTest::newRow("rounds, then port2") << QList<int>{1025, 1004} << QStringList{"0", "0"} << 1004;
    QTest::newRow("limit, interval") << QList<int>{1021, 1019} << QStringList{"1", "1"} << 1019;
    QTest::newRow("interval, key") << QList<int>{1019, 1018} << QStringList{"1", QString::fromUtf8("한")} << 1018;
    QTest::newRow("rate, slots") << QList<int>{1011, 1010} << QStringList{"x", "x"} << 1010;
  }
  void reportsTheFirstBadEntry() {
    Check(1017)->click();  // the key box is enabled: the focus goes to the box itself
    QFETCH(QList<int>, ids);
    QFETCH(QStringList, texts);
    QFETCH(int, reported);
    Dialog().show();
    QApplication::setActiveWindow(&Dialog());
    QVERIFY(QTest::qWaitForWindowActive(&Dialog()));
    for (int i = 0; i < ids.size(); ++i) Edit(ids[i])->setText(texts[i]);
    Button(1)->click();
    QCOMPARE(messages_.size(), 2);
    QCOMPARE(QApplication::focusWidget(), Dialog().Control(reported));
    QVERIFY(!QFile::exists(SettingsFile()));
  }

  void savesTheWorkingCopy() {
    Edit(1003)->setText(" 7000 ");
    Edit(1004)->setText("7001");
    Edit(1010)->setText("16");
    Edit(1011)->setText("16000");
    qobject_cast<QRadioButton*>(Dialog().Control(1012))->click();
    Check(1014)->click();
    Check(1015)->click();
    Check(1017)->click();
    Edit(1018)->setText(QString::fromUtf8("あいう"));
    Check(1020)->click();
    Edit(1019)->setText("30");
    Edit(1021)->setText("12");
    Edit(1025)->setText("128");
    const Settings before = settings;
    Button(1)->click();
    QCOMPARE(messages_, QStringList{kNotice});
    QVERIFY(!Dialog().isVisible());
    QCOMPARE(settings.port1, before.port1);  // in force until the next start
    const QByteArray file = ReadWholeFile(SettingsFile());
    const QByteArray expected = QByteArray::fromHex(
        "10000000" "08000000" "581b0000" "591b0000" "803e0000" "01000000" "01000000"
        "01000000" "00000000" "00000000" "0c000000" "1e000000" "80000000" "82a082a282a4");
    QCOMPARE(file.toHex(), expected.toHex());
  }

  // Each number box at both ends of its range and one past each: the ends are saved
  // as typed, one past either end is refused with the range message. The same
  // ranges bound what the settings reader keeps of a stored value.
  void rangeEdges_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("offset");  // of the field in the settings file
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");
    QTest::newRow("port1") << 1003 << 8 << 1 << 65535;
    QTest::newRow("port2") << 1004 << 12 << 1 << 65535;
    QTest::newRow("slots") << 1010 << 0 << 3 << 16;
    QTest::newRow("rate") << 1011 << 16 << 2000 << 16000;
    QTest::newRow("interval") << 1019 << 44 << 5 << 30;
    QTest::newRow("limit") << 1021 << 40 << 2 << 12;
    QTest::newRow("rounds") << 1025 << 48 << 1 << 128;
  }
  void rangeEdges() {
    QFETCH(int, id);
    QFETCH(int, offset);
    QFETCH(int, low);
    QFETCH(int, high);
    const QString range = QString::fromUtf8("には、%1 から %2 までの整数を入力してください。").arg(low).arg(high);
    for (int value : {low - 1, high + 1}) {
      messages_.clear();
      Edit(id)->setText(QString::number(value));
      Button(1)->click();
      QCOMPARE(messages_.size(), 2);
      QVERIFY2(messages_[1].endsWith(range), qPrintable(QString::number(value)));
      QVERIFY(!QFile::exists(SettingsFile()));
    }
    for (int value : {low, high}) {
      messages_.clear();
      Edit(id)->setText(QString::number(value));
      Button(1)->click();
      QCOMPARE(messages_, QStringList{kNotice});
      const QByteArray file = ReadWholeFile(SettingsFile());
      QVERIFY(file.size() >= offset + 4);
      const auto* at = reinterpret_cast<const unsigned char*>(file.constData()) + offset;
      QCOMPARE(int(at[0] | at[1] << 8 | at[2] << 16 | uint32_t(at[3]) << 24), value);
      QVERIFY(QFile::remove(SettingsFile()));
    }
  }

  // A save that fails is reported after the notice, and the dialog stays open with the
  // values as typed, so the user can try again or cancel.
  void reportsASaveThatFailed() {
    QVERIFY(QDir().mkpath(SettingsFile()));  // a directory where the file should be
    Edit(1003)->setText("7000");
    Button(1)->click();
    QCOMPARE(messages_.size(), 2);
    QCOMPARE(messages_[0], kNotice);
    QVERIFY2(messages_[1].startsWith(QString::fromUtf8(kSaveFailedText)), qPrintable(messages_[1]));
    QVERIFY2(messages_[1].contains(QStringLiteral("fyx_ini.dat")), qPrintable(messages_[1]));
    QVERIFY(Dialog().isVisible());
    QCOMPARE(Edit(1003)->text(), QStringLiteral("7000"));
    QVERIFY(QFileInfo(SettingsFile()).isDir());
  }

  // A stored key the box cannot show exactly is written back byte for byte when untouched.
  void untouchedKeyKeepsItsBytes() {
    settings.userKey = std::string("\xFF\xFE\x80\xA0", 4);
    OpenAdvancedSettingDialog();
    Button(1)->click();
    QCOMPARE(ReadWholeFile(SettingsFile()).mid(52), QByteArray("\xFF\xFE\x80\xA0", 4));
  }

  void factoryButton() {
    Edit(1003)->setText("1");
    Edit(1018)->setText("secret");
    Check(1016)->click();
    Check(1020)->click();
    qobject_cast<QRadioButton*>(Dialog().Control(1012))->click();
    Slider()->setValue(10);
    QCOMPARE(volumeStep, 10);
    Button(1001)->click();
    QCOMPARE(Edit(1003)->text(), QString("9090"));
    QCOMPARE(Edit(1018)->text(), QString("granite cup"));
    QVERIFY(Check(1016)->isChecked() && Check(1017)->isChecked() && Check(1020)->isChecked());
    QVERIFY(qobject_cast<QRadioButton*>(Dialog().Control(1013))->isChecked());
    QCOMPARE(EnabledRuled(), (QList<int>{1017, 1022, 1023, 1024, 1019, 1021}));
    QCOMPARE(Slider()->value(), 0);
    QCOMPARE(VolumeLabel(), QString::fromUtf8("±0"));
    QCOMPARE(volumeStep, 0);
    QCOMPARE(receiveGain.load(), 1.0);
    Button(2)->click();
    QVERIFY(!Dialog().isVisible());
    QCOMPARE(volumeStep, 0);
    QVERIFY(!QFile::exists(SettingsFile()));
    QVERIFY(messages_.isEmpty());
  }

  // Every move of the slider takes effect at once and survives Cancel.
  void sliderActsAtOnce_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("label");
    QTest::newRow("+10") << 10 << "+10";
    QTest::newRow("-7") << -7 << "-7";
    QTest::newRow("+50") << 50 << "+50";
    QTest::newRow("-50") << -50 << "-50";
  }
  void sliderActsAtOnce() {
    QFETCH(int, position);
    QFETCH(QString, label);
    Slider()->setValue(position);
    QCOMPARE(volumeStep, position);
    QCOMPARE(VolumeLabel(), label);
    QCOMPARE(receiveGain.load(), GainForStep(position));
    Button(2)->click();
    QCOMPARE(volumeStep, position);
    QCOMPARE(receiveGain.load(), GainForStep(position));
  }

  void sliderFollowsTheKeyboard() {
    Slider()->setFocus();
    QTest::keyClick(Slider(), Qt::Key_Right);
    QTest::keyClick(Slider(), Qt::Key_Right);
    QCOMPARE(volumeStep, 2);
    QCOMPARE(VolumeLabel(), QString("+2"));
    QTest::keyClick(Slider(), Qt::Key_Home);
    QCOMPARE(volumeStep, -50);
    QCOMPARE(receiveGain.load(), 0.0);
  }

  void escapeCancels() {
    Edit(1003)->setText("1234");
    QTest::keyClick(&Dialog(), Qt::Key_Escape);
    QVERIFY(!Dialog().isVisible());
    QVERIFY(!QFile::exists(SettingsFile()));
  }

  // "A" while the dialog is open: the edits are gone, a fresh dialog shows the settings in force.
  void reopeningStartsAfresh() {
    QPointer<CAdvancedSettingDlg> first = settingsDialog;
    Edit(1003)->setText("1234");
    OpenAdvancedSettingDialog();
    QVERIFY(settingsDialog != first.data());
    QVERIFY(!first->isVisible());
    QTRY_VERIFY(first.isNull());
    QCOMPARE(Edit(1003)->text(), QString("9090"));
    // Saved values do not show before a restart.
    Edit(1003)->setText("1234");
    Button(1)->click();
    OpenAdvancedSettingDialog();
    QCOMPARE(Edit(1003)->text(), QString("9090"));
  }
};

QTEST_MAIN(SettingsDialogTest)
#include "settings_dialog_test.moc"
