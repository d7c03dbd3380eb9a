#pragma once
// The ringing of an incoming call, between the link and the call window: when the
// receiving thread has held a caller (unansweredCaller), the ringing window and the
// desktop notification show who calls, and the status box says so. Answering lets
// both sides be heard; declining, by the user or after the ring time, ends the call
// (both connections close). The call window forwards the link's messages here after
// its call control has handled them. User-interface thread only.

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>

#include "ui/CIncomingCallDlg.h"

class CallNotification;
class StatusBox;

class IncomingCall : public QObject {
  Q_OBJECT

 public:
  // Writes its lines into `box`; `endCall` ends the call (DISCONNECT's work). Both
  // must outlive the object. Notifications go to the session bus, reached at the first
  // call that rings.
  IncomingCall(StatusBox& box, std::function<void()> endCall, QObject* parent = nullptr);
  ~IncomingCall() override;

  // A caller was accepted (WM_PEER_CALLED, the sound started): when unansweredCaller
  // names one, writes "Incoming call from <address>.", shows the ringing window and the
  // notification. Otherwise nothing.
  void PeerCalled();
  // The link has ended (WM_LINK_CLOSED): the ringing, if any, ends without a word,
  // and unansweredCaller is cleared (the sound has stopped by then).
  void LinkClosed();

  // 応答: both sides are heard from now on (unansweredCaller cleared); "Answered the
  // call from <address>.".
  void Answer();
  // 拒否, or no answer within the ring time (`timedOut`): "Declined the call from
  // <address>." (with " (no answer within 30 s)" after a time-out), then endCall.
  // unansweredCaller stays set until the link has closed, so that nothing of either
  // side is heard meanwhile.
  void Decline(bool timedOut);

  bool Ringing() const { return caller_ != 0; }
  // The caller who rings (IPv4, network byte order), 0 when none.
  uint32_t Caller() const { return caller_; }
  CIncomingCallDlg* window() const { return window_; }
  // The notification, once a call has rung (null before).
  CallNotification* notification() const { return notification_.get(); }

  // The ring time of the windows made from now on (tests shorten it).
  int ringTimeoutMs = CIncomingCallDlg::kRingTimeoutMs;

 private:
  // Closes the window and withdraws the notification.
  void EndRinging();

  StatusBox& box_;
  std::function<void()> endCall_;
  std::unique_ptr<CallNotification> notification_;
  QPointer<CIncomingCallDlg> window_;
  uint32_t caller_ = 0;
};

// The status lines (with "\r\n").
std::string IncomingCallLine(uint32_t address);
std::string AnsweredLine(uint32_t address);
std::string DeclinedLine(uint32_t address, bool timedOut);
