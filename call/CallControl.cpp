#include "call/CallControl.h"

#include <cstdio>

#include "link/CipherBlock.h"
#include "settings/Settings.h"
#include "settings/StreamFormat.h"

namespace {

const std::string kNoStatus;

}  // namespace

CallControl::CallControl(CallView& view, CallLink& link, CallParts& parts)
    : view_(view), link_(link), parts_(parts) {}

CallControl::~CallControl() { End(); }

void CallControl::Open() {
  link_.SetWindow(&view_);
  opened_ = true;
  // The device comes first: the ciphers are built for its blocks, and the link
  // threads need all three.
  if (!sound_) sound_ = parts_.MakeSound();
  if (!sendCipher_) {
    sendCipher_ = parts_.MakeCipher(EffectiveKeyText(), blockSize);
    sendCipher = sendCipher_.get();
  }
  if (!receiveCipher_) {
    receiveCipher_ = parts_.MakeCipher(EffectiveKeyText(), blockSize);
    receiveCipher = receiveCipher_.get();
  }
  link_.Start();
}

const std::string& CallControl::SoundStatusText() const { return sound_ ? sound_->StatusText() : kNoStatus; }

void CallControl::Connect(const char* address) {
  std::snprintf(peerAddress, sizeof peerAddress, "%s", address);
  view_.EnableConnect(false);
  calling_ = true;
  link_.StopListening();
  if (sound_) sound_->Start();
}

void CallControl::Disconnect() {
  link_.Stop();
  StopSound();
}

bool CallControl::Close() {
  if (closing_) return false;
  closing_ = true;
  Disconnect();
  return true;
}

void CallControl::HandleLinkMessage(int message) {
  if (message == WM_PEER_CALLED) {
    PeerCalled();
  } else if (message == WM_LINK_CLOSED) {
    LinkClosed();
  }
}

void CallControl::PeerCalled() {
  if (sound_) sound_->Start();
  view_.EnableConnect(false);
  calling_ = true;
}

void CallControl::LinkClosed() {
  calling_ = false;
  link_.Stop();
  StopSound();
  // The user cannot start a call into a link that is about to be replaced.
  view_.EnableConnect(false);
  pausing_ = true;
  view_.StartPause(kRestartPauseMs);
}

void CallControl::PauseEnded() {
  if (!pausing_) return;
  pausing_ = false;
  view_.EnableConnect(true);
  if (!closing_) link_.Start();
}

void CallControl::Relisten() {
  if (!opened_ || closing_ || pausing_ || calling_) return;
  link_.Start();
}

void CallControl::End() {
  if (!opened_ && !sound_ && !sendCipher_ && !receiveCipher_) return;
  StopSound();
  link_.Stop();
  // No link thread may still use a cipher or post to the view once they go.
  link_.Join();
  if (opened_) link_.SetWindow(nullptr);
  opened_ = false;
  sound_.reset();
  sendCipher = nullptr;
  sendCipher_.reset();
  receiveCipher = nullptr;
  receiveCipher_.reset();
}

void CallControl::StopSound() {
  if (sound_) sound_->Stop();
}
