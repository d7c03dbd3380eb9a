#include "ui/StatusMonitor.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "link/BlockRing.h"
#include "link/LinkControl.h"
#include "link/LinkFlags.h"
#include "link/Note.h"
#include "link/PrivateCallKey.h"
#include "link/TurnedAway.h"
#include "settings/Settings.h"
#include "sound/SoundState.h"
#include "ui/StatusBox.h"

namespace {

constexpr int kMaxLines = 500;

bool AudioRunning() { return audioRunning.load(std::memory_order_acquire) != 0; }

// The dotted-decimal text of an IPv4 address in network order.
std::string PeerText(uint32_t peer) {
  char text[INET_ADDRSTRLEN] = "";
  in_addr a{};
  a.s_addr = peer;
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

}  // namespace

std::string ListeningLine() {
  char line[256];
  std::snprintf(line, sizeof line, "TCPPort%d/%d Listening.\r\n", int(settings.port1),
                int(settings.port2));
  return line;
}

void RequestBufferClear() { clearRequest.store(1, std::memory_order_release); }

void StatusMonitor::Tick() {
  const int receiveLevel = ReceiveRing.FillLevel();
  const int sendLevel = SendRing.FillLevel();
  const bool running = AudioRunning();

  if (!running || !lastAudioRunning_) shownConnected_ = false;
  // A dial starts the sound before the far side has answered: nothing is said to
  // be connected, and no level is shown, until both connections are up.
  const bool up = running && (linkConnected ? linkConnected() : LinkConnected());
  if (running && !up) {
    killedNote.Take();
    lostNote.Take();
  } else if (up) {
    if (box_.LineCount() > kMaxLines) box_.ClearAll();
    if (!shownConnected_) {
      box_.Append("TCP Connected.\r\n");
      const uint32_t peer = linkPeer ? linkPeer() : LinkPeer();
      if (peer != 0) box_.Append("Connected with " + PeerText(peer) + ".\r\n");
      if (peer != 0 && (linkPrivate ? linkPrivate() : LinkPrivate()))
        box_.Append("Private call with " + PeerText(peer) + ".\r\n");
      if (connectedWith) connectedWith(peer);
    }
    shownConnected_ = true;
    // What the sound server answered to the call's echo mode: set once as the sound
    // started, shown as the call begins, before the levels.
    const char* echo = serverEchoNote.Take();
    if (*echo != '\0') box_.Append(echo);
    // A chosen device that is not there: said as the call begins or when it goes.
    for (TextNote* device : {&outputDeviceNote, &inputDeviceNote}) {
      const std::string note = device->Take();
      if (!note.empty()) box_.Append(note);
    }
    const char* killed = killedNote.Take();
    const char* lost = lostNote.Take();
    // Playout on arrival adds its delay and late blocks after the levels.
    char playout[64] = "";
    if (playoutFigures.active.load(std::memory_order_relaxed) == 1) {
      std::snprintf(playout, sizeof playout, "PlayoutDelay %dms LateBlocks %d\r\n",
                    int(playoutFigures.delayMs.load(std::memory_order_relaxed)),
                    int(playoutFigures.lateBlocks.load(std::memory_order_relaxed)));
    }
    char statusLine[256];
    std::snprintf(statusLine, sizeof statusLine, "SendingBuffer %d\r\nReceivingBuffer %d\r\n%s%s%s",
                  sendLevel, receiveLevel, playout, killed, lost);
    box_.Append(statusLine);
  } else if (lastAudioRunning_) {
    // A dial that never connected takes its notes with it.
    serverEchoNote.Take();
    outputDeviceNote.Take();
    inputDeviceNote.Take();
    const std::time_t now = clock();
    char stamp[256] = {};
    if (ctime_r(&now, stamp) != nullptr) {
      const std::size_t length = std::strlen(stamp);
      if (length > 0 && stamp[length - 1] == '\n') stamp[length - 1] = '\0';
      // The day of the month in two digits ("Mon Jan 05 ..."), where this C library
      // pads it with a space.
      if (length >= 10 && stamp[8] == ' ') stamp[8] = '0';
    }
    box_.Append(stamp);
    box_.Append("\r\n");
    box_.Append("TCP Disconnected.\r\n\r\nSystem Restarting...\r\n");
    box_.Append(ListeningLine());
  }

  // How the private key came about, or why there is none: once, when it is known.
  if (const char* key = privateKeyNote.Take(); *key != '\0') box_.Append(key);

  // A listening port that could not be bound: shown once, whenever it happens.
  const char* bind = bindNote.Take();
  if (*bind != '\0') {
    box_.Append(bind);
    const std::size_t length = std::strlen(bind);
    if (bind[length - 1] != '\n') box_.Append("\r\n");
  }

  // Callers the allow list turned away, each address once a minute.
  for (const std::string& line : TakeTurnedAwayLines()) box_.Append(line);

  UpdateAutoClear(receiveLevel);
  lastAudioRunning_ = AudioRunning();
}

void StatusMonitor::Calling(const char* address) {
  box_.Append(std::string("Calling ") + address + "...\r\n");
}

void StatusMonitor::LinkEnded(LinkEnd why, uint32_t peer, const char* dialled) {
  char line[256];
  switch (why) {
    case LinkEnd::kNone:
      return;
    case LinkEnd::kRefused:
      std::snprintf(line, sizeof line, "Call refused by %s (nothing listens there).\r\n", dialled);
      break;
    case LinkEnd::kNoAnswer:
      std::snprintf(line, sizeof line, "No answer from %s.\r\n", dialled);
      break;
    case LinkEnd::kDialFailed:
      std::snprintf(line, sizeof line, "Call to %s failed.\r\n", dialled);
      break;
    case LinkEnd::kHungUp:
      // A connection that never became a call (a stranger's) ends without a word.
      if (peer == 0) return;
      std::snprintf(line, sizeof line, "%s hung up.\r\n", PeerText(peer).c_str());
      break;
    case LinkEnd::kReceiveLimit:
      std::snprintf(line, sizeof line, "Call ended: nothing received for %d seconds.\r\n",
                    (linkLimits.transferMs + 500) / 1000);
      break;
    case LinkEnd::kNotPrivatePeer:
      std::snprintf(line, sizeof line, "Call ended: the other side is not making private calls.\r\n");
      break;
    case LinkEnd::kOtherVersion:
      std::snprintf(line, sizeof line, "Call ended: the other side has another version of private calls.\r\n");
      break;
    case LinkEnd::kKeyMismatch:
      std::snprintf(line, sizeof line, "Call ended: the other side does not share this private key.\r\n");
      break;
    case LinkEnd::kTampered:
      std::snprintf(line, sizeof line, "Call ended: the call was tampered with.\r\n");
      break;
    case LinkEnd::kPrivateTimeout:
      std::snprintf(line, sizeof line,
                    "Call ended: the other side did not begin a private call within %d seconds.\r\n",
                    (linkLimits.handshakeMs + 500) / 1000);
      break;
    case LinkEnd::kNoPrivateKey:
      std::snprintf(line, sizeof line, "Call ended: this side has no private key.\r\n");
      break;
    case LinkEnd::kCut:
      std::snprintf(line, sizeof line, "Call ended: the call was cut on the way.\r\n");
      break;
  }
  box_.Append(line);
}

void StatusMonitor::UpdateAutoClear(int level) {
  if (settings.autoClear == 0) return;
  if (level < settings.clearThreshold) {
    overLevelSeconds_ = 0;
    return;
  }
  ++overLevelSeconds_;
  if (overLevelSeconds_ > settings.clearDelay) RequestBufferClear();
}
