#pragma once
// The extended settings dialog "拡張設定": a modal dialog with the options beyond the
// classic ones, each with a line that says what it does: the check box 低遅延再生, and
// the group エコーキャンセル (the radio buttons なし, サウンドサーバー and 内蔵, and the
// check box ノイズ抑制, which only 内蔵 uses). OK writes the extended settings file and
// puts the values in force; キャンセル changes nothing.

#include <QDialog>
#include <QString>
#include <functional>
#include <vector>

#include "settings/ExtSettings.h"

class QCheckBox;
class QGroupBox;
class QPushButton;
class QRadioButton;

class CExtendedSettingDlg : public QDialog {
  Q_OBJECT

 public:
  // Builds the controls showing the values in force (extSettings). Open it with exec().
  explicit CExtendedSettingDlg(QWidget* parent = nullptr);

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
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }

  // Where the dialog's message boxes go: a modal box with an OK button by default.
  // Tests replace it. UI thread.
  using MessageSink = std::function<void(QWidget* parent, const QString& text)>;
  static void SetMessageSink(MessageSink sink);

 public slots:
  void accept() override { OnOK(); }
  void reject() override { OnCancel(); }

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

  std::vector<Box> boxes_;
  std::vector<ModeButton> modeButtons_;
  QGroupBox* echoGroup_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

// The title of the dialog and its item on the call window's menu.
extern const char* const kExtendedSettingTitle;
extern const char* const kExtendedSettingMenuText;
// Shown, with the file's name and the reason, when the extended settings could not be saved.
extern const char* const kExtSaveFailedText;
