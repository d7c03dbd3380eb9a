#include "ui/CVoiceDlg.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/CipherBlock.h"
#include "platform/LocalAddress.h"
#include "settings/CallMemory.h"
#include "settings/Settings.h"
#include "settings/StreamFormat.h"
#include "sound/CSoundDevice.h"
#include "ui/BitmapButton.h"
#include "ui/CAboutDlg.h"
#include "ui/CAdvancedSettingDlg.h"
#include "ui/DialogUnits.h"
#include "ui/IpAddressEdit.h"
#include "ui/Resources.h"
#include "ui/SleepInhibitor.h"
#include "ui/StatusBox.h"

namespace {

constexpr int kStatusPeriodMs = 1000;
constexpr int kRestartPauseMs = 1000;

const char* const kAboutItemText = "fyx.exe のﾊﾞｰｼﾞｮﾝ情報(&A)...";

}  // namespace

CVoiceDlg::CVoiceDlg(QWidget* parent)
    : QDialog(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                  Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      statusBox_(new StatusBox(this)),
      monitor_(*statusBox_) {
  InitUiResources();
  setFont(DialogFont());
  setWindowIcon(AppIcon());
  setWindowTitle(QString());
  setSizeGripEnabled(false);
  background_.load(QStringLiteral(":/images/background.png"));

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
  restartTimer_.setSingleShot(true);
  restartTimer_.setTimerType(Qt::PreciseTimer);
  restartTimer_.setInterval(kRestartPauseMs);
  connect(&restartTimer_, &QTimer::timeout, this, &CVoiceDlg::FinishLinkClosed);
}

CVoiceDlg::~CVoiceDlg() { SetLinkWindow(nullptr); }

void CVoiceDlg::OnInitDialog() {
  SetLinkWindow(this);
  // The device sets blockSize; both ciphers need it, and the link threads need all three.
  if (soundDevice == nullptr) soundDevice = new CSoundDevice();
  if (sendCipher == nullptr) sendCipher = new CVoiceCipher(EffectiveKeyText(), blockSize);
  if (receiveCipher == nullptr) receiveCipher = new CVoiceCipher(EffectiveKeyText(), blockSize);
  StartLink();

  ShowLocalAddress();

  statusBox_->Append(
      "            Welcome to\r\n       FYX.EXE Ver1.0.1.6\r\nEncryptionSystem initialized.\r\n"
      "DirectSound Starting............");
  if (soundDevice->statusText.empty()) {
    statusBox_->Append("OK.\r\n");
  } else {
    statusBox_->Append("\r\n");
    statusBox_->Append(soundDevice->statusText);
  }
  char listening[256];
  std::snprintf(listening, sizeof listening, "TCPPort%d/%d Listening.\r\n", int(settings.port1),
                int(settings.port2));
  statusBox_->Append(listening);

  statusTimer_.start();

  const CallMemory memory = LoadCallMemory();
  if (memory.found) addressControl_->SetAddress(memory.address);

  inhibitor_ = std::make_unique<SleepInhibitor>();
  addressControl_->setFocus(Qt::OtherFocusReason);
}

void CVoiceDlg::ShowLocalAddress() { setWindowTitle(QString::fromStdString(LocalAddressText())); }

void CVoiceDlg::OnConnectButton() {
  std::snprintf(peerAddress, sizeof peerAddress, "%d.%d.%d.%d", addressControl_->Field(0),
                addressControl_->Field(1), addressControl_->Field(2), addressControl_->Field(3));
  connectButton_->setEnabled(false);
  StopListening();
  if (soundDevice != nullptr) soundDevice->Start();
}

void CVoiceDlg::OnDisconnectButton() {
  StopLink();
  if (soundDevice != nullptr) soundDevice->Stop();
}

void CVoiceDlg::OnPeerCalled() {
  if (soundDevice != nullptr) soundDevice->Start();
  connectButton_->setEnabled(false);
}

void CVoiceDlg::OnLinkClosed() {
  StopLink();
  if (soundDevice != nullptr) soundDevice->Stop();
  // The user cannot start a call into a link that is about to be replaced.
  connectButton_->setEnabled(false);
  restartTimer_.start();
}

void CVoiceDlg::FinishLinkClosed() {
  connectButton_->setEnabled(true);
  if (!closing_) StartLink();
}

void CVoiceDlg::OnCancel() {
  if (closing_) return;
  statusTimer_.stop();
  // The window is closing: no box any more, but the failure is not passed over.
  if (!SaveCallMemory(addressControl_->Address()))
    std::fprintf(stderr, "fyx: %s not saved: %s\n", kCallMemoryFileName, std::strerror(errno));
  closing_ = true;
  StopLink();
  if (soundDevice != nullptr) soundDevice->Stop();
  QDialog::done(QDialog::Rejected);
}

void CVoiceDlg::OnAbout() {
  CAboutDlg about(this);
  about.exec();
}

void CVoiceDlg::PostLinkMessage(int message) {
  QMetaObject::invokeMethod(this, [this, message] { OnLinkMessage(message); }, Qt::QueuedConnection);
}

void CVoiceDlg::OnLinkMessage(int message) {
  if (message == WM_PEER_CALLED) {
    OnPeerCalled();
  } else if (message == WM_LINK_CLOSED) {
    OnLinkClosed();
  }
}

QMenu* CVoiceDlg::CreateSystemMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->addAction(QString::fromUtf8(kAboutItemText), this, &CVoiceDlg::OnAbout);
  return menu;
}

void CVoiceDlg::closeEvent(QCloseEvent* event) {
  if (!closing_) {
    event->ignore();
    OnCancel();
    return;
  }
  QDialog::closeEvent(event);
}

void CVoiceDlg::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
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
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
  event->accept();
}

void DestroyCallObjects() {
  delete soundDevice;
  soundDevice = nullptr;
  delete sendCipher;
  sendCipher = nullptr;
  delete receiveCipher;
  receiveCipher = nullptr;
}
