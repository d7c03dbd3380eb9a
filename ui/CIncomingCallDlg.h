#pragma once
// The ringing window of an incoming call: a small modeless window "<address> から着信"
// with 応答 (answer) and 拒否 (decline). A call not answered within the ring time is
// declined. Escape and the close box decline as well.

#include <QDialog>
#include <QString>
#include <QTimer>

class QLabel;
class QPushButton;

class CIncomingCallDlg : public QDialog {
  Q_OBJECT

 public:
  // How long a call rings before it is declined.
  static constexpr int kRingTimeoutMs = 30000;

  // The window for a caller at `address` (dotted-decimal text). The ring time starts
  // when the window is shown (show()); `timeoutMs` is kRingTimeoutMs but in tests.
  explicit CIncomingCallDlg(const QString& address, int timeoutMs = kRingTimeoutMs,
                            QWidget* parent = nullptr);

  // 応答: stops the ring time, emits Answered once and closes the window.
  void OnAnswer();
  // 拒否, Escape, the close box: the same with Declined(false). The ring time running
  // out: Declined(true). Whatever comes first counts; the rest does nothing.
  void OnDecline(bool timedOut = false);

  QLabel* label() const { return label_; }
  QPushButton* answerButton() const { return answer_; }
  QPushButton* declineButton() const { return decline_; }
  const QTimer& ringTimer() const { return ringTimer_; }

 signals:
  void Answered();
  void Declined(bool timedOut);

 public slots:
  void accept() override { OnAnswer(); }
  void reject() override { OnDecline(false); }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* label_ = nullptr;
  QPushButton* answer_ = nullptr;
  QPushButton* decline_ = nullptr;
  QTimer ringTimer_;
  bool decided_ = false;
};

// "<address> から着信": the window's line, and the notification's summary.
QString IncomingCallText(const QString& address);
// The window's title and the two buttons.
extern const char* const kIncomingCallTitle;
extern const char* const kAnswerText;
extern const char* const kDeclineText;
