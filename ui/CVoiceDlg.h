#pragma once
// The main call window: the address to call, CONNECT and DISCONNECT, the status
// box with its once-a-second monitor, the clear and settings buttons and the
// title strip. It is the view of the call control, which holds the sound device
// and both ciphers and turns the user's buttons and the link's two messages into
// starts and stops of the link and of the sound device.

#include <QDialog>
#include <QPixmap>
#include <QTimer>
#include <array>
#include <memory>

#include "call/CallControl.h"
#include "ui/IncomingCall.h"
#include "ui/StatusMonitor.h"

class BitmapButton;
class IpAddressEdit;
class QLabel;
class QMenu;
class QShortcut;
class SleepInhibitor;
class StatusBox;

// What the title gains after the address while the microphone is muted.
extern const char* const kMuteMark;
// What the title gains while a private call runs.
extern const char* const kPrivateMark;
// The mute item of the call window's menu.
extern const char* const kMuteItemText;
// The submenu of the recent calls in the call window's menu.
extern const char* const kRecentCallsMenuText;
// The menu item that puts the caller (or the peer of the call) on the allow list.
extern const char* const kAllowCallerItemText;

class CVoiceDlg : public QDialog, public CallView {
  Q_OBJECT

 public:
  // Builds and lays out the controls; starts nothing. OnInitDialog must follow.
  // The call runs on `link` and `parts` (ProcessLink and DeviceParts in the
  // program), which must outlive the window.
  CVoiceDlg(CallLink& link, CallParts& parts, QWidget* parent = nullptr);
  // Ends the call control (EndCall) if that has not been done.
  ~CVoiceDlg() override;

  // Opens the call window, in this order: the call control's Open (becomes the
  // link window; creates the sound device and then sendCipher and receiveCipher
  // from the effective key, so all exist before any link thread; StartLink); the
  // local address as the title; the start-up banner; the 1000 ms status timer; the
  // address from the call-memory file; the sleep inhibitor. Call once, before show().
  void OnInitDialog();

  // CONNECT: writes peerAddress from the address field (blank fields as 0), says
  // "Calling <address>..." in the status box, puts the address first in the recent
  // calls (saving fyx_ext.ini when the list changed), disables CONNECT,
  // StopListening, starts the sound device.
  void OnConnectButton();
  // DISCONNECT: StopLink, stops the sound device. CONNECT comes back with the
  // link's closed message.
  void OnDisconnectButton();
  // A caller was accepted: starts the sound device, disables CONNECT.
  void OnPeerCalled();
  // The link has ended: says in the status box what ended it (StatusMonitor::
  // LinkEnded), gives the address field back what the user had typed when it showed
  // a caller's address, StopLink, stops the sound device (its pumps joined), then
  // after a 1000 ms pause during which the window stays responsive, enables
  // CONNECT and, unless the window is closing, StartLink. CONNECT stays disabled
  // during the pause.
  void OnLinkClosed();
  // Enter: nothing.
  void OnOK() {}
  // Escape, the close box: stops the status timer, saves the call memory with the
  // address the user typed (the one shown, unless it is a caller's, shown while the
  // call runs), marks the window closing, StopLink, stops the sound device and ends
  // the window (finished() is emitted).
  void OnCancel();
  // One tick of the status monitor (what the status timer runs).
  void OnTimer() { monitor_.Tick(); }
  // Sets the title to the local IPv4 address (empty when none is found), followed by
  // the mute mark while the microphone is muted.
  void ShowLocalAddress();

  // Mutes the microphone or lets it speak again (microphoneMuted): while muted the far
  // side gets silence in its place and the title bears kMuteMark. Ctrl+M and the menu's
  // mute item toggle it; it is off whenever the window opens.
  void SetMuted(bool muted);
  void ToggleMute() { SetMuted(!Muted()); }
  bool Muted() const;
  // Shows the about box modally.
  void OnAbout();
  // Shows the extended settings dialog modally; the answer policy it leaves in force
  // holds for the next caller.
  void OnExtendedSettings();
  // The host of the call: the caller who rings, else the far end of the call under
  // way; 0 when there is none.
  uint32_t CurrentCaller();
  // Puts CurrentCaller on the allow list (fyx_ext.ini saved, the policy in force)
  // and says so in the status box, or that it could not be saved.
  void AllowCurrentCaller();

  // After the run: stops the sound and the link, joins the link threads, detaches
  // the window from the link and deletes the device and both ciphers.
  void EndCall() { call_.End(); }

  // LinkWindow: queues message 101 or 102 into the UI thread. Any thread; never blocks.
  void PostLinkMessage(int message) override;
  // CallView.
  void EnableConnect(bool enabled) override;
  void StartPause(int ms) override;

  // The context menu that stands in for the system menu: the mute item (checked while
  // muted), the allow-caller item (only while there is a caller not on the list), the
  // extended settings item, the recent calls submenu (one item per address, newest
  // first, each putting its address into the address field; greyed when there is
  // none), then the about item.
  QMenu* CreateSystemMenu(QWidget* parent);

  // For tests and the screenshots.
  IpAddressEdit* addressControl() const { return addressControl_; }
  BitmapButton* connectButton() const { return connectButton_; }
  BitmapButton* disconnectButton() const { return disconnectButton_; }
  BitmapButton* settingsButton() const { return settingsButton_; }
  BitmapButton* clearButton() const { return clearButton_; }
  StatusBox* statusBox() const { return statusBox_; }
  QLabel* titleStrip() const { return titleStrip_; }
  StatusMonitor& monitor() { return monitor_; }
  bool closing() const { return call_.Closing(); }
  bool restartPending() const { return restartTimer_.isActive(); }
  const QTimer& statusTimer() const { return statusTimer_; }
  QShortcut* muteShortcut() const { return muteShortcut_; }
  IncomingCall& incoming() { return incoming_; }

 public slots:
  void reject() override { OnCancel(); }
  void accept() override { OnOK(); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // The title: the local address, the private mark while a private call runs, and
  // the mute mark while muted.
  void ShowTitle();
  // A message of the link, on the UI thread: the status line of a closed link and the
  // address field, then the call control,
  // then the ringing.
  void HandleLinkMessage(int message);
  // The tick that shows "TCP Connected.": the host (network order) goes first in the
  // recent calls and, on the answering side, into the address field.
  void OnCallConnected(uint32_t peer);
  // Puts `packed` first in extSettings' recent calls and saves fyx_ext.ini if that
  // changed the list (a failure is said on stderr).
  void RememberCall(uint32_t packed);
  // The address the user typed: the field, or what it held before it showed a caller.
  uint32_t TypedAddress() const;

  StatusBox* statusBox_;  // before monitor_, which writes into it
  IpAddressEdit* addressControl_ = nullptr;
  BitmapButton* connectButton_ = nullptr;
  BitmapButton* disconnectButton_ = nullptr;
  BitmapButton* clearButton_ = nullptr;
  BitmapButton* settingsButton_ = nullptr;
  QLabel* titleStrip_ = nullptr;
  QShortcut* muteShortcut_ = nullptr;
  QString localAddress_;  // the title without the mute mark
  QPixmap background_;
  StatusMonitor monitor_;
  QTimer statusTimer_;
  QTimer restartTimer_;
  std::unique_ptr<SleepInhibitor> inhibitor_;
  bool dialled_ = false;             // this side pressed CONNECT for the current link
  bool privateCall_ = false;         // the call shown connected is private
  uint32_t showingCaller_ = 0;       // the caller's address the field shows (packed), or 0
  std::array<QString, 4> typed_;     // the fields' texts before they showed the caller
  IncomingCall incoming_;
  CallControl call_;  // last: ends first, while the window can still take posts
};
