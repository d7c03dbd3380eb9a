#pragma once
// The advanced settings dialog: a modeless window that edits a working copy of
// the settings and writes it to the settings file on "設定保存" (the values take
// effect at the next start). The receive-volume slider acts at once.

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
struct SettingRange;

class CAdvancedSettingDlg : public QDialog {
  Q_OBJECT

 public:
  // The working copy; OpenAdvancedSettingDialog fills it before OnInitDialog.
  uint32_t port1 = 0;
  uint32_t port2 = 0;
  uint32_t bufferCount = 0;
  uint32_t sampleRate = 0;
  int32_t sampleBitsIndex = -1;  // 0 = 8 bit, 1 = 16 bit, -1 = none checked
  int32_t singleCpu = 0;
  int32_t highPriority = 0;
  int32_t encryption = 0;
  int32_t useDefaultKey = 0;
  std::string userKey;  // code page 932 bytes
  int32_t autoClear = 0;
  uint32_t clearDelay = 0;
  uint32_t clearThreshold = 0;
  uint32_t cipherRounds = 0;

  // Builds the controls (no parent window: the dialog is a window of its own).
  CAdvancedSettingDlg();

  // Copies the working copy into the controls (save false), or reads the controls
  // back in the order of the exchange table (save true), checking each number's
  // range and the key; the first failure shows its message, takes the focus and
  // returns false with nothing after it read.
  bool DoDataExchange(bool save);
  // Fills the controls, sets the enabled states, the slider and its label.
  void OnInitDialog();
  // "設定保存": the restart notice first, then validation; on success writes the
  // settings file and hides the dialog. On failure writes nothing and stays open.
  void OnOK();
  // "中止", Escape, the close box: hides the dialog; nothing is written.
  void OnCancel();
  // "デフォルトに戻す": factory values into the controls, the volume to the middle at once.
  void OnRestoreDefaults();
  // The enabled-state rules of the cipher and clearing controls, from the boxes' state.
  void OnEncryptionClicked();
  void OnDefaultKeyClicked();
  void OnAutoClearClicked();
  // The slider moved (any way): volumeStep, its label and receiveGain follow at once.
  void OnHScroll(int position);
  // Writes the volume label from volumeStep.
  void UpdateVolumeLabel();

  // The control with the given template id (1, 2, 103, 1001..1028), or null.
  QWidget* Control(int id) const;

  // Where the dialog's message boxes go: a modal box with an OK button by default.
  // Tests replace it. UI thread.
  using MessageSink = std::function<void(QWidget* parent, const QString& text)>;
  static void SetMessageSink(MessageSink sink);
  static void ShowMessage(QWidget* parent, const QString& text);

 public slots:
  void accept() override { OnOK(); }
  void reject() override { OnCancel(); }

 private:
  bool ReadNumber(int id, uint32_t& member, const SettingRange& range, const QString& name);
  bool ReadKey();
  void Fail(int id, const QString& message);

  std::map<int, QWidget*> controls_;
  QLineEdit* Edit(int id) const;
  QCheckBox* Check(int id) const;
  QLineEdit* keyEdit_ = nullptr;
  QSlider* volumeSlider_ = nullptr;
  QRadioButton* bits8_ = nullptr;
  QRadioButton* bits16_ = nullptr;
  QString shownKeyText_;  // the key as last shown, so an untouched key keeps its bytes
};

// The one live settings dialog, or null before the first opening.
extern CAdvancedSettingDlg* settingsDialog;

// The "A" button: closes and drops the open dialog (its edits are lost), opens a
// fresh one filled from the settings in force. UI thread.
void OpenAdvancedSettingDialog();

// Deletes the settings dialog, if any. At the end of the run.
void CloseAdvancedSettingDialog();

// The restart notice shown on every "設定保存".
extern const char* const kRestartNoticeText;
// Shown, with the file's name and the reason, when the settings could not be saved.
extern const char* const kSaveFailedText;
