/*
 * Runs the main call window: it lays out the controls, passes the user's actions to call_, and
 * shows what becomes of the call in the status box, the address box and the title. OnInitDialog
 * opens call_ and starts the status timer; OnCancel saves the address and closes both down. Link
 * events arrive in HandleLinkMessage, directly or queued through PostLinkMessage, and go on to
 * monitor_, call_ and incoming_ in an order that matters. dialled_, showingCaller_ and typed_
 * record whose address the box holds, so that an incoming call does not cost the user what was
 * typed.
 */
#include "ui/CVoiceDlg.h"

#include <QCoreApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QShortcut>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/CallerPolicy.h"
#include "platform/LocalAddress.h"
#include "settings/AllowList.h"
#include "settings/CallMemory.h"
#include "settings/ExtSettings.h"
#include "settings/Settings.h"
#include "ui/BitmapButton.h"
#include "ui/CAboutDlg.h"
#include "ui/CAdvancedSettingDlg.h"
#include "ui/CExtendedSettingDlg.h"
#include "ui/DialogUnits.h"
#include "ui/ExtSettingsFile.h"
#include "ui/IpAddressEdit.h"
#include "ui/Resources.h"
#include "ui/SleepInhibitor.h"
#include "sound/SoundState.h"
#include "ui/StatusBox.h"

namespace {

constexpr int kStatusPeriodMs = 1000;

const char* const kAboutItemText = QT_TRANSLATE_NOOP("CVoiceDlg", "fyx.exe のﾊﾞｰｼﾞｮﾝ情報(&A)...");

}  // namespace

// The marks start with a blank because ShowTitle appends them to the local address.
const char* const kMuteMark = QT_TRANSLATE_NOOP("CVoiceDlg", " [ミュート]");
const char* const kPrivateMark = QT_TRANSLATE_NOOP("CVoiceDlg", " [秘密]");
const char* const kMuteItemText = QT_TRANSLATE_NOOP("CVoiceDlg", "ミュート(&M)");
const char* const kRecentCallsMenuText = QT_TRANSLATE_NOOP("CVoiceDlg", "最近の通話(&R)");
const char* const kAllowCallerItemText = QT_TRANSLATE_NOOP("CVoiceDlg", "相手を許可リストに追加(&W)");

// The status box has to exist first, as monitor_ and incoming_ are both handed a reference to it.
CVoiceDlg::CVoiceDlg(CallLink& link, CallParts& parts, QWidget* parent)
    : QDialog(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                  Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      statusBox_(new StatusBox(this)),
      monitor_(*statusBox_),
      incoming_(*statusBox_, [this] { call_.Disconnect(); }),
      call_(*this, link, parts) {
  InitUiResources();
  setFont(DialogFont());
  setWindowIcon(AppIcon());
  setWindowTitle(QString());
  setSizeGripEnabled(false);
  background_.load(QStringLiteral(":/images/background.png"));

  // Taken from the font set above, so setFont must come before this: every position and size below
  // is scaled by it.
  const DialogUnits du(font());
  // The controls at their template places; the tab order follows below.
  addressControl_ = new IpAddressEdit(this);
  addressControl_->setGeometry(du.Rect(7, 7, 101, 15));

  connectButton_ = new BitmapButton(QStringLiteral("CONNECT"), this);
  connectButton_->move(du.X(7), du.Y(25));
  disconnectButton_ = new BitmapButton(QStringLiteral("DISCONNECT"), this);
  disconnectButton_->move(du.X(60), du.Y(25));

  statusBox_->setGeometry(du.Rect(7, 41, 101, 115));

  clearButton_ = new BitmapButton(QStringLiteral("BC"), this);
  clearButton_->move(du.X(7), du.Y(159));
  settingsButton_ = new BitmapButton(QStringLiteral("A"), this);
  settingsButton_->move(du.X(96), du.Y(169));

  titleStrip_ = new QLabel(this);
  titleStrip_->setPixmap(QPixmap(QStringLiteral(":/images/title.png")));
  titleStrip_->move(du.X(7), du.Y(169));
  titleStrip_->resize(titleStrip_->pixmap().size());

  setFixedSize(du.X(115), du.Y(189));
  QWidget::setTabOrder(addressControl_, connectButton_);
  QWidget::setTabOrder(connectButton_, disconnectButton_);
  QWidget::setTabOrder(disconnectButton_, statusBox_);
  QWidget::setTabOrder(statusBox_, clearButton_);
  QWidget::setTabOrder(clearButton_, settingsButton_);

  connect(connectButton_, &QAbstractButton::clicked, this, &CVoiceDlg::OnConnectButton);
  connect(disconnectButton_, &QAbstractButton::clicked, this, &CVoiceDlg::OnDisconnectButton);
  connect(settingsButton_, &QAbstractButton::clicked, this, [] { OpenAdvancedSettingDialog(); });
  connect(clearButton_, &QAbstractButton::clicked, this, [] { RequestBufferClear(); });

  statusTimer_.setInterval(kStatusPeriodMs);
  connect(&statusTimer_, &QTimer::timeout, this, &CVoiceDlg::OnTimer);
  // One pause for each StartPause; when it runs out, call_ is told through PauseEnded.
  restartTimer_.setSingleShot(true);
  restartTimer_.setTimerType(Qt::PreciseTimer);
  connect(&restartTimer_, &QTimer::timeout, this, [this] { call_.PauseEnded(); });
  // A call that rings is not under way yet: no levels, and "TCP Connected." once answered.
  monitor_.linkConnected = [this] { return call_.LinkConnected() && !incoming_.Ringing(); };
  monitor_.linkPeer = [this] { return call_.LinkPeer(); };
  monitor_.linkPrivate = [this] { return call_.LinkPrivate(); };
  monitor_.connectedWith = [this](uint32_t peer) { OnCallConnected(peer); };

  // Ctrl+M wherever the focus is in the window; not while a dialog of its own is open.
  muteShortcut_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_M), this);
  muteShortcut_->setContext(Qt::WindowShortcut);
  connect(muteShortcut_, &QShortcut::activated, this, &CVoiceDlg::ToggleMute);
}

// The destructor's body runs before the members are destroyed, so whatever End() still reaches in
// this window exists.
CVoiceDlg::~CVoiceDlg() { call_.End(); }

void CVoiceDlg::OnInitDialog() {
  // The answer mode and the allow list are handed over before call_ is opened, so nothing started
  // there runs without them.
  SetCallerPolicy(extSettings.answerMode, extSettings.allowList);
  call_.Open();

  // Mute is not a setting: every run begins with the microphone on.
  microphoneMuted.store(0, std::memory_order_release);
  ShowLocalAddress();

  statusBox_->Append(
      "            Welcome to\r\n       FYX.EXE Ver1.0.1.6\r\nEncryptionSystem initialized.\r\n"
      "DirectSound Starting............");
  // An empty text means that the sound started, and "OK." completes the line above; otherwise the
  // text goes on a line of its own.
  const std::string& soundStatus = call_.SoundStatusText();
  if (soundStatus.empty()) {
    statusBox_->Append("OK.\r\n");
  } else {
    statusBox_->Append("\r\n");
    statusBox_->Append(soundStatus);
  }
  statusBox_->Append(ListeningLine());

  statusTimer_.start();

  const CallMemory memory = LoadCallMemory();
  if (memory.found) addressControl_->SetAddress(memory.address);

  inhibitor_ = std::make_unique<SleepInhibitor>();
  addressControl_->setFocus(Qt::OtherFocusReason);
}

void CVoiceDlg::ShowLocalAddress() {
  localAddress_ = QString::fromStdString(LocalAddressText());
  ShowTitle();
}

void CVoiceDlg::ShowTitle() {
  // Without an address the marks stand alone, without the blank before them.
  QString title = localAddress_;
  if (privateCall_) title += QCoreApplication::translate("CVoiceDlg", kPrivateMark);
  if (Muted()) title += QCoreApplication::translate("CVoiceDlg", kMuteMark);
  // With no local address and the microphone muted, the title is the mute mark without its leading
  // blank; with an address, private and muted, it is the address, the private mark and the mute
  // mark in that order.
  setWindowTitle(title == localAddress_ ? title : title.trimmed());
}

bool CVoiceDlg::Muted() const { return microphoneMuted.load(std::memory_order_acquire) != 0; }

void CVoiceDlg::SetMuted(bool muted) {
  // Stored before the title is rebuilt, since ShowTitle reads the value back through Muted(). The
  // release store pairs with the acquire load there.
  microphoneMuted.store(muted ? 1 : 0, std::memory_order_release);
  ShowTitle();
}

void CVoiceDlg::OnConnectButton() {
  // Room for the longest address: four fields of three digits and three dots make 15 characters,
  // plus the terminating null.
  char address[16];
  std::snprintf(address, sizeof address, "%d.%d.%d.%d", addressControl_->Field(0),
                addressControl_->Field(1), addressControl_->Field(2), addressControl_->Field(3));
  monitor_.Calling(address);
  // Tells OnCallConnected that this side placed the call, so the address box is left alone. Set
  // before Connect, and cleared when the link closes.
  dialled_ = true;
  // The address is remembered on dialling, whether or not the call comes about.
  RememberCall(addressControl_->Address());
  call_.Connect(address);
}

void CVoiceDlg::OnDisconnectButton() { call_.Disconnect(); }

void CVoiceDlg::OnPeerCalled() { HandleLinkMessage(WM_PEER_CALLED); }

void CVoiceDlg::OnLinkClosed() { HandleLinkMessage(WM_LINK_CLOSED); }

void CVoiceDlg::HandleLinkMessage(int message) {
  if (message == WM_LINK_CLOSED) {
    // The link is kept until the next StartLink, after the pause: its reason holds.
    monitor_.LinkEnded(call_.LinkEndReason(), call_.LinkPeer(), peerAddress);
    // The caller's address goes, unless the user has typed over it meanwhile.
    if (showingCaller_ != 0 && addressControl_->Address() == showingCaller_) {
      // The texts are put back field by field, not as a number, so a field that was empty is empty
      // again and not 0.
      for (int i = 0; i < 4; ++i) addressControl_->Editor(i)->setText(typed_[i]);
    }
    showingCaller_ = 0;
    dialled_ = false;
    if (privateCall_) {
      privateCall_ = false;
      ShowTitle();
    }
  }
  // The monitor has read the ended link's reason and peer by now; call_ may go on to the next
  // link. incoming_ hears of the message last, after call_ has dealt with it.
  call_.HandleLinkMessage(message);
  if (message == WM_PEER_CALLED) {
    incoming_.PeerCalled();
  } else if (message == WM_LINK_CLOSED) {
    incoming_.LinkClosed();
  }
}

void CVoiceDlg::OnCallConnected(uint32_t peer) {
  // Compared before the test of the peer, so the private mark is right even when the peer's
  // address is unknown (0).
  if (call_.LinkPrivate() != privateCall_) {
    privateCall_ = !privateCall_;
    ShowTitle();
  }
  if (peer == 0) return;
  // From network order to the address box's packed form, first field in the top byte: fields 1, 2,
  // 3 and 4 become 0x01020304.
  const uint32_t packed = ntohl(peer);
  // Only for a call from outside, and once for each link: a second report would otherwise save the
  // caller's own address in typed_ as if the user had typed it.
  if (!dialled_ && showingCaller_ == 0) {
    for (int i = 0; i < 4; ++i) typed_[i] = addressControl_->Editor(i)->text();
    addressControl_->SetAddress(packed);
    showingCaller_ = packed;
  }
  RememberCall(packed);
}

void CVoiceDlg::RememberCall(uint32_t packed) {
  // Add returns false when there is nothing new to save, and the file is left alone. If the write
  // fails, the address stays in the list for this run.
  if (!extSettings.recentCalls.Add(packed)) return;
  if (!WriteExtSettingKey(extSettings, "calls/recent"))
    std::fprintf(stderr, "fyx: %s not saved: %s\n", kExtSettingsFileName, std::strerror(errno));
}

// Gives the user's own address even while the box shows a caller's. If the box no longer matches
// showingCaller_, the user has typed over it and its content counts. Otherwise the address is
// rebuilt from typed_: "1", "2", "3", "4" give 0x01, 0x0102, 0x010203 and 0x01020304. An empty
// field counts as 0.
uint32_t CVoiceDlg::TypedAddress() const {
  if (showingCaller_ == 0 || addressControl_->Address() != showingCaller_) return addressControl_->Address();
  uint32_t packed = 0;
  for (const QString& field : typed_) packed = (packed << 8) | (uint32_t(field.toUInt()) & 0xFF);
  return packed;
}

void CVoiceDlg::OnCancel() {
  // Closing can be asked for again by Escape or a close event while it is under way; the address
  // is saved and call_ closed once.
  if (call_.Closing()) return;
  statusTimer_.stop();
  // The window is closing: no box any more, but the failure is not passed over.
  if (!SaveCallMemory(TypedAddress()))
    std::fprintf(stderr, "fyx: %s not saved: %s\n", kCallMemoryFileName, std::strerror(errno));
  call_.Close();
  QDialog::done(QDialog::Rejected);
}

void CVoiceDlg::OnAbout() {
  CAboutDlg about(this);
  about.setWindowModality(Qt::WindowModal);  // a ringing window stays answerable
  about.exec();
}

void CVoiceDlg::OnExtendedSettings() {
  // Copied before the dialog runs, because its OK changes extSettings itself.
  const bool wasPrivate = extSettings.privateCall;
  CExtendedSettingDlg dialog(this);
  dialog.setWindowModality(Qt::WindowModal);  // a ringing window stays answerable
  // The listening link takes private calls as they stood when it started.
  if (dialog.exec() == QDialog::Accepted && extSettings.privateCall != wasPrivate) call_.Relisten();
  SetCallerPolicy(extSettings.answerMode, extSettings.allowList);
}

uint32_t CVoiceDlg::CurrentCaller() {
  if (incoming_.Ringing()) return incoming_.Caller();
  return call_.LinkPeer();
}

// Works on the caller of this moment, not of when the menu was built: the caller may have gone
// while the menu was open, and then nothing is added.
void CVoiceDlg::AllowCurrentCaller() {
  const uint32_t caller = CurrentCaller();
  if (caller == 0 || OnAllowList(extSettings.allowList, caller)) return;
  // The change is made on a copy, and extSettings takes it over after the file is written. A
  // failed write thus leaves both the list and the policy in force as they were.
  ExtSettings values = extSettings;
  // The caller's value goes in as the link gives it, without the ntohl that the address box and
  // the recent calls need.
  values.allowList.push_back(caller);
  const std::string address = NetworkAddressText(caller);
  if (!WriteExtSettingKey(values, "calls/allow")) {
    statusBox_->Append(address + " could not be put on the allow list (" + kExtSettingsFileName + ": " +
                       std::strerror(errno) + ").\r\n");
    return;
  }
  extSettings = values;
  SetCallerPolicy(extSettings.answerMode, extSettings.allowList);
  statusBox_->Append("Put " + address + " on the allow list.\r\n");
}

void CVoiceDlg::PostLinkMessage(int message) {
  // Returns at once; the message is handled later in the window's own thread, in the order posted.
  // With the window as context object, a message still waiting when the window is destroyed is
  // dropped.
  QMetaObject::invokeMethod(this, [this, message] { HandleLinkMessage(message); }, Qt::QueuedConnection);
}

void CVoiceDlg::EnableConnect(bool enabled) { connectButton_->setEnabled(enabled); }

// A pause asked for while one is running starts the time afresh.
void CVoiceDlg::StartPause(int ms) { restartTimer_.start(ms); }

// Built anew for each opening, so the check mark, the caller's item and the recent calls show the
// state of that moment. The menu belongs to `parent` unless the caller arranges to delete it
// sooner.
QMenu* CVoiceDlg::CreateSystemMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  QAction* mute = menu->addAction(QCoreApplication::translate("CVoiceDlg", kMuteItemText));
  mute->setCheckable(true);
  mute->setChecked(Muted());
  // triggered carries the item's new check state, which SetMuted takes as it is.
  connect(mute, &QAction::triggered, this, &CVoiceDlg::SetMuted);
  if (const uint32_t caller = CurrentCaller(); caller != 0 && !OnAllowList(extSettings.allowList, caller))
    menu->addAction(QCoreApplication::translate("CVoiceDlg", kAllowCallerItemText), this, &CVoiceDlg::AllowCurrentCaller);
  menu->addAction(QCoreApplication::translate("CExtendedSettingDlg", kExtendedSettingMenuText), this, &CVoiceDlg::OnExtendedSettings);
  QMenu* recent = menu->addMenu(QCoreApplication::translate("CVoiceDlg", kRecentCallsMenuText));
  for (const uint32_t packed : extSettings.recentCalls.addresses) {
    // Fills in the address without calling; the user still presses the connect button. The address
    // is captured by value, as the list can change while the menu is open.
    recent->addAction(QString::fromStdString(AddressText(packed)), this,
                      [this, packed] { addressControl_->SetAddress(packed); });
  }
  recent->menuAction()->setEnabled(!extSettings.recentCalls.addresses.empty());
  menu->addAction(QCoreApplication::translate("CVoiceDlg", kAboutItemText), this, &CVoiceDlg::OnAbout);
  return menu;
}

void CVoiceDlg::closeEvent(QCloseEvent* event) {
  // The first close event is refused and sent through OnCancel, so the address is saved and the
  // call shut down before the window goes. Once call_ is closing, the event takes its normal
  // course.
  if (!call_.Closing()) {
    event->ignore();
    OnCancel();
    return;
  }
  QDialog::closeEvent(event);
}

void CVoiceDlg::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    // Enter is taken here because QDialog would click a default button with it.
    case Qt::Key_Return:
    case Qt::Key_Enter:
      OnOK();
      event->accept();
      return;
    case Qt::Key_Escape:
      OnCancel();
      event->accept();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

void CVoiceDlg::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, background_);
}

void CVoiceDlg::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = CreateSystemMenu(this);
  // popup() returns while the menu is still open, so the menu has to delete itself on closing;
  // otherwise one would pile up under the window with each right click.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
  event->accept();
}
