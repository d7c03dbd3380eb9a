/*
 * Rings for one held caller at a time and turns the user's choice into an answered or ended call.
 * PeerCalled sets caller_ and opens the window and the notification, whose signals both lead to
 * Answer or Decline. Those two zero caller_ first, so a second choice for the same call finds 0
 * and does nothing. EndRinging is the shared way to take both displays down.
 */
#include "ui/IncomingCall.h"

#include "settings/AllowList.h"
#include "sound/SoundState.h"
#include "ui/CallNotification.h"
#include "ui/StatusBox.h"

std::string IncomingCallLine(uint32_t address) { return "Incoming call from " + NetworkAddressText(address) + ".\r\n"; }

std::string AnsweredLine(uint32_t address) { return "Answered the call from " + NetworkAddressText(address) + ".\r\n"; }

std::string DeclinedLine(uint32_t address, bool timedOut) {
  return "Declined the call from " + NetworkAddressText(address) + (timedOut ? " (no answer within 30 s).\r\n" : ".\r\n");
}

IncomingCall::IncomingCall(StatusBox& box, std::function<void()> endCall, QObject* parent)
    : QObject(parent), box_(box), endCall_(std::move(endCall)) {}

IncomingCall::~IncomingCall() {
  // The QPointer is already null if the window deleted itself on closing, so it is not deleted
  // twice.
  if (window_) delete window_.data();
}

void IncomingCall::PeerCalled() {
  const uint32_t caller = unansweredCaller.load(std::memory_order_acquire);
  // A repeat for the caller already ringing must not reopen the window, which would start its ring
  // time afresh.
  if (caller == 0 || caller == caller_) return;
  EndRinging();
  caller_ = caller;
  box_.Append(IncomingCallLine(caller));
  const QString address = QString::fromStdString(NetworkAddressText(caller));
  window_ = new CIncomingCallDlg(address, ringTimeoutMs);
  window_->setAttribute(Qt::WA_DeleteOnClose);
  connect(window_, &CIncomingCallDlg::Answered, this, &IncomingCall::Answer);
  connect(window_, &CIncomingCallDlg::Declined, this, &IncomingCall::Decline);
  window_->show();
  window_->raise();
  // The session bus is reached only once a call rings: with every caller answered at
  // once, FYX does not touch it.
  if (!notification_) {
    notification_ = std::make_unique<CallNotification>();
    connect(notification_.get(), &CallNotification::AnswerChosen, this, &IncomingCall::Answer);
    connect(notification_.get(), &CallNotification::DeclineChosen, this, [this] { Decline(false); });
  }
  notification_->Show(IncomingCallText(address), QStringLiteral("FYX"));
}

void IncomingCall::LinkClosed() {
  EndRinging();
  caller_ = 0;
  unansweredCaller.store(0, std::memory_order_release);
}

void IncomingCall::Answer() {
  if (caller_ == 0) return;
  const uint32_t caller = caller_;
  caller_ = 0;
  unansweredCaller.store(0, std::memory_order_release);
  EndRinging();
  box_.Append(AnsweredLine(caller));
}

void IncomingCall::Decline(bool timedOut) {
  if (caller_ == 0) return;
  const uint32_t caller = caller_;
  // unansweredCaller is deliberately left set here; LinkClosed clears it once the link is down.
  caller_ = 0;
  EndRinging();
  box_.Append(DeclinedLine(caller, timedOut));
  if (endCall_) endCall_();
}

void IncomingCall::EndRinging() {
  if (notification_) notification_->Withdraw();
  if (window_) {
    CIncomingCallDlg* w = window_;
    window_ = nullptr;
    // Disconnected before hiding so that no late signal of this window reaches Answer or Decline.
    // deleteLater is needed because this can run inside a signal the window itself is emitting.
    w->disconnect(this);
    w->hide();
    w->deleteLater();
  }
}
