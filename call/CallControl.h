#pragma once
// Call control: turns the user's CONNECT and DISCONNECT, a peer's call and the end
// of a link into starts and stops of the link and of the sound device, listens
// again after every call, and holds the sound device and both ciphers from the
// window's opening to the end of the run.
//
// Everything here runs on the user-interface thread. The link reaches it only
// through the view's queued PostLinkMessage, which ends in HandleLinkMessage.

#include <memory>

#include "call/CallLink.h"
#include "call/CallParts.h"
#include "call/CallView.h"

class CallControl {
 public:
  // The pause between a closed link and the next one: the pumps of the ended call
  // have ended by then.
  static constexpr int kRestartPauseMs = 1000;

  // Takes nothing yet; Open follows. All three must outlive the object.
  CallControl(CallView& view, CallLink& link, CallParts& parts);
  // End(), if it has not run.
  ~CallControl();
  CallControl(const CallControl&) = delete;
  CallControl& operator=(const CallControl&) = delete;

  // In this order: the view becomes the link's window; the sound device is made;
  // then sendCipher and receiveCipher from the effective key for blockSize, so all
  // three exist before any link thread; StartLink. Objects made by an earlier Open
  // are kept.
  void Open();
  // The sound device's status text ("" when ready or before Open).
  const std::string& SoundStatusText() const;

  // CONNECT: writes peerAddress (cut to its size), disables CONNECT, StopListening,
  // starts the sound.
  void Connect(const char* address);
  // DISCONNECT: StopLink, stops the sound. CONNECT comes back with the closed link.
  void Disconnect();
  // The window is closing: marks it so (no link is started any more), StopLink,
  // stops the sound. Returns false, doing nothing, when it was closing already.
  bool Close();
  // A message the link posted (WM_PEER_CALLED, WM_LINK_CLOSED; others are ignored),
  // delivered on the user-interface thread.
  void HandleLinkMessage(int message);
  // The end of the pause the view started: enables CONNECT and, unless closing,
  // StartLink.
  void PauseEnded();

  // After the run: stops the sound, StopLink, joins the link's threads, detaches the
  // view from the link, then deletes the sound device, sendCipher and receiveCipher
  // in this order and clears the process-wide pointers. Idempotent.
  void End();

  // The settings a link takes as it starts (private calls) have changed: a link that
  // only listens (no CONNECT, no caller, no pause, not closing) is started anew, so
  // that the next call has them; otherwise the next link takes them.
  void Relisten();

  bool Closing() const { return closing_; }
  bool Pausing() const { return pausing_; }
  bool LinkConnected() { return link_.Connected(); }
  // The call's host and why the link ended (CallLink::Peer, CallLink::EndReason).
  uint32_t LinkPeer() { return link_.Peer(); }
  LinkEnd LinkEndReason() { return link_.EndReason(); }
  // Whether the call is private (CallLink::Private).
  bool LinkPrivate() { return link_.Private(); }

 private:
  // A caller was accepted: starts the sound, disables CONNECT.
  void PeerCalled();
  // The link has ended: StopLink, stops the sound, keeps CONNECT disabled and
  // starts the pause.
  void LinkClosed();
  void StopSound();

  CallView& view_;
  CallLink& link_;
  CallParts& parts_;
  std::unique_ptr<CallSound> sound_;
  std::unique_ptr<CVoiceCipher> sendCipher_;
  std::unique_ptr<CVoiceCipher> receiveCipher_;
  bool opened_ = false;
  bool closing_ = false;
  bool pausing_ = false;
  bool calling_ = false;  // CONNECT pressed or a caller accepted, until the link closed
};
