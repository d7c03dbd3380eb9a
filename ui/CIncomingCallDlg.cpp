/*
 * Asks the user about one incoming call, reports the outcome as a single signal, Answered or
 * Declined, and closes. The constructor wires the buttons and the ring timer, but the timer does
 * not run until the window is shown. Both outcomes pass through decided_: the first handler to
 * find it false sets it and stops the timer, and a later one returns at once.
 */
#include "ui/CIncomingCallDlg.h"

#include <QCoreApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "ui/DialogUnits.h"
#include "ui/Resources.h"

const char* const kIncomingCallTitle = QT_TRANSLATE_NOOP("CIncomingCallDlg", "着信");
const char* const kAnswerText = QT_TRANSLATE_NOOP("CIncomingCallDlg", "応答(&A)");
const char* const kDeclineText = QT_TRANSLATE_NOOP("CIncomingCallDlg", "拒否(&D)");

QString IncomingCallText(const QString& address) { return QCoreApplication::translate("CIncomingCallDlg", "%1 から着信").arg(address); }

CIncomingCallDlg::CIncomingCallDlg(const QString& address, int timeoutMs, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint) {
  InitUiResources();
  setFont(DialogFont());
  setWindowIcon(AppIcon());
  setWindowTitle(QCoreApplication::translate("CIncomingCallDlg", kIncomingCallTitle));
  setModal(false);
  const DialogUnits du(font());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(du.X(7), du.Y(7), du.X(7), du.Y(7));
  layout->setSpacing(du.Y(6));
  label_ = new QLabel(IncomingCallText(address), this);
  // Keeps QLabel from guessing at rich text, so the line appears exactly as it was put together.
  label_->setTextFormat(Qt::PlainText);
  layout->addWidget(label_);

  answer_ = new QPushButton(QCoreApplication::translate("CIncomingCallDlg", kAnswerText), this);
  decline_ = new QPushButton(QCoreApplication::translate("CIncomingCallDlg", kDeclineText), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  for (QPushButton* b : {answer_, decline_}) {
    b->setFixedSize(du.X(50), du.Y(14));
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  buttons->setSpacing(du.X(4));
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // Enter does not answer by chance: nothing is the default button; nor does Space,
  // as 応答 never takes the focus (a click or Alt+A answers).
  answer_->setFocusPolicy(Qt::NoFocus);
  connect(answer_, &QPushButton::clicked, this, &CIncomingCallDlg::OnAnswer);
  connect(decline_, &QPushButton::clicked, this, [this] { OnDecline(false); });

  ringTimer_.setSingleShot(true);
  ringTimer_.setInterval(timeoutMs);
  connect(&ringTimer_, &QTimer::timeout, this, [this] { OnDecline(true); });
}

void CIncomingCallDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A window hidden and shown again while ringing keeps its running time, and one already decided
  // does not ring again.
  if (!decided_ && !ringTimer_.isActive()) ringTimer_.start();
}

void CIncomingCallDlg::OnAnswer() {
  if (decided_) return;
  // Set before the signal goes out, so a slot that closes this window finds the call decided and
  // cannot cause a second signal.
  decided_ = true;
  ringTimer_.stop();
  emit Answered();
  // Calls done() and not accept(), which is overridden to come back to OnAnswer and would return
  // at decided_ with the window still open.
  QDialog::done(QDialog::Accepted);
}

void CIncomingCallDlg::OnDecline(bool timedOut) {
  if (decided_) return;
  decided_ = true;
  ringTimer_.stop();
  emit Declined(timedOut);
  QDialog::done(QDialog::Rejected);
}
