#pragma once
// The extended settings dialog "拡張設定": a modal dialog with the options beyond the
// classic ones, each with a line that says what it does: the check box 低遅延再生, and
// the check box 秘密の通話, the group エコーキャンセル (the radio buttons なし,
// サウンドサーバー and 内蔵, and the check box ノイズ抑制, which only 内蔵 uses), the group
// マイクのテスト (a level meter of the microphone and the button テスト音, which plays a
// test sound on the speaker), and the group デバイス (the lists 入力 and 出力 of the
// sound server's microphones and speakers, 既定 first), and the group 着信 (the list of
// the answer modes and the allow list's field). OK writes the extended settings file
// and puts the values in force; キャンセル changes nothing.

#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "settings/ExtSettings.h"
#include "sound/pulse/DeviceList.h"

class LevelMeter;
class LevelProbe;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTimer;
class QVBoxLayout;
class QWidget;
class TestSoundPlayer;

class CExtendedSettingDlg : public QDialog {
  Q_OBJECT

 public:
  // Builds the controls showing the values in force (extSettings). Open it with exec().
  explicit CExtendedSettingDlg(QWidget* parent = nullptr);
  ~CExtendedSettingDlg() override;

  // OK: writes the controls' values to "fyx_ext.ini"; when that succeeds they are put in
  // force (extSettings) and the dialog closes. When it fails, a message box says so,
  // the values in force and the old file stay as they were, and the dialog stays open.
  void OnOK();
  // キャンセル, Escape, the close box: closes; nothing is written or changed.
  void OnCancel();

  // The check box of `option`, or null (for tests and the screenshots).
  QCheckBox* OptionBox(bool ExtSettings::*option) const;
  // The radio button of an echo mode, and the group that holds them.
  QRadioButton* EchoModeButton(EchoMode mode) const;
  QGroupBox* echoGroup() const { return echoGroup_; }
  // The pages: 音声 (the options and エコーキャンセル), デバイス (the lists and マイクのテスト),
  // 通話 (着信 and 秘密の通話). A control on a page not shown is hidden with its page.
  QTabWidget* pages() const { return pages_; }
  // The microphone test: its group, meter, the line under the meter that says what it
  // shows, the button テスト音 and the line beside it; its probe and player (for tests).
  QGroupBox* microphoneTestGroup() const { return micGroup_; }
  LevelMeter* levelMeter() const { return meter_; }
  QLabel* meterStateLabel() const { return meterState_; }
  QPushButton* testSoundButton() const { return testSound_; }
  QLabel* testSoundStateLabel() const { return testSoundState_; }
  const LevelProbe* levelProbe() const { return probe_.get(); }
  const TestSoundPlayer* testSoundPlayer() const { return player_.get(); }
  // テスト音: plays the test sound on the speaker (TestOutputDevice), from its start,
  // beside a call if one runs. Returns at once.
  void OnTestSound();
  // The meter's tick (about 20 a second while the dialog is shown): during a call
  // (audioRunning) the level of what is sent (sentSoundLevel), with the probe closed;
  // otherwise the level of the probe on the microphone (TestInputDevice), which it
  // opens, opens anew when that device changes, and again a while after it failed.
  void UpdateMicrophoneTest();
  // The devices the microphone test uses: the server's names of the microphone and the
  // speaker chosen in the group デバイス (before OK too), empty for the server's
  // defaults.
  std::string TestInputDevice() const;
  std::string TestOutputDevice() const;

  // The lists of the group デバイス: item 0 is 既定 (data ""), then the server's
  // devices by description, each with the server's name as its data.
  QComboBox* inputDeviceBox() const { return inputDevices_; }
  QComboBox* outputDeviceBox() const { return outputDevices_; }
  QGroupBox* deviceGroup() const { return deviceGroup_; }
  // The list of the answer modes (item i: kAnswerModes order, its mode as data), the
  // allow list's field and their group 着信.
  QComboBox* answerModeBox() const { return answerModes_; }
  // 表示言語 / Language: its items hold a UiLanguage each.
  QComboBox* languageBox() const { return languages_; }
  QLineEdit* allowListEdit() const { return allowEdit_; }
  QGroupBox* callsGroup() const { return callsGroup_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }

  // Where the dialog's message boxes go: a modal box with an OK button by default.
  // Tests replace it. UI thread.
  using MessageSink = std::function<void(QWidget* parent, const QString& text)>;
  static void SetMessageSink(MessageSink sink);
  // Where the dialog gets the server's devices when it opens: ListSoundDevices() by
  // default (which waits for the server a limited time). Tests replace it; null puts
  // the default back. UI thread.
  using DeviceLister = std::function<SoundDeviceLists()>;
  static void SetDeviceLister(DeviceLister lister);

 public slots:
  void accept() override { OnOK(); }
  void reject() override { OnCancel(); }

 protected:
  // The microphone test runs while the dialog is shown: its probe is closed when hidden.
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct Box {
    bool ExtSettings::*option;
    QCheckBox* box;
  };
  struct ModeButton {
    EchoMode mode;
    QRadioButton* button;
  };
  // The mode whose button is checked.
  EchoMode CheckedEchoMode() const;
  // Builds the group マイクのテスト on `page`, `width` pixels wide inside.
  QGroupBox* BuildMicrophoneTest(QWidget* page, int width);
  void StopMicrophoneTest();
  // Builds the group デバイス on `page`, `width` pixels wide inside, from the server's
  // lists and the devices in force.
  QGroupBox* BuildDeviceGroup(QWidget* page, int width);
  // The group 着信 and 秘密の通話 below it, on `page`, placed in its `column`.
  void BuildCallsGroup(QWidget* page, QVBoxLayout* column);
  // Builds 表示言語 / Language, its list and its note into `row`.
  void BuildLanguageRow(class QHBoxLayout* row);

  std::vector<Box> boxes_;
  std::vector<ModeButton> modeButtons_;
  QTabWidget* pages_ = nullptr;
  QGroupBox* echoGroup_ = nullptr;
  QGroupBox* micGroup_ = nullptr;
  LevelMeter* meter_ = nullptr;
  QLabel* meterState_ = nullptr;
  QPushButton* testSound_ = nullptr;
  QLabel* testSoundState_ = nullptr;
  QTimer* meterTimer_ = nullptr;
  std::unique_ptr<LevelProbe> probe_;
  std::unique_ptr<TestSoundPlayer> player_;
  QElapsedTimer probeFailed_;  // since the probe was found failed
  QGroupBox* deviceGroup_ = nullptr;
  QComboBox* inputDevices_ = nullptr;
  QComboBox* outputDevices_ = nullptr;
  std::string probeDevice_;    // what the probe was opened on
  QComboBox* answerModes_ = nullptr;
  QComboBox* languages_ = nullptr;
  QLineEdit* allowEdit_ = nullptr;
  QGroupBox* callsGroup_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

// The title of the dialog and its item on the call window's menu.
extern const char* const kExtendedSettingTitle;
extern const char* const kExtendedSettingMenuText;
// Shown, with the file's name and the reason, when the extended settings could not be saved.
extern const char* const kExtSaveFailedText;
// The microphone test's texts: the group, the button, the line under the meter in each
// state, the line beside the button.
extern const char* const kMicTestTitle;
extern const char* const kMicTestExplanation;
extern const char* const kTestSoundText;
extern const char* const kMeterInCallText;
extern const char* const kMeterOpeningText;
extern const char* const kMeterRunningText;
extern const char* const kMeterUnavailableText;
extern const char* const kTestSoundPlayingText;
extern const char* const kTestSoundFailedText;
// Shown when the allow list holds something that is no IPv4 address.
extern const char* const kAllowListInvalidText;
// Shown, and OK refused, when 秘密の通話 is turned on while the calls are keyed with
// the factory key or the preset common key.
extern const char* const kPrivateKeyRefusedMessage;
