#pragma once
// Shared set-up of the window tests: a private current directory for the two
// files, factory settings and quiet process-wide flags.

#include <QDir>
#include <QTemporaryDir>
#include <memory>

#include "Fakes.h"
#include "link/BlockRing.h"
#include "link/LinkFlags.h"
#include "link/Note.h"
#include "link/PrivateCallKey.h"
#include "settings/CallMemory.h"
#include "settings/ExtSettings.h"
#include "settings/Settings.h"
#include "sound/SoundState.h"

class ScratchDir {
 public:
  ScratchDir() : previous_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
  ~ScratchDir() { QDir::setCurrent(previous_); }
  QString File(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

 private:
  QTemporaryDir dir_;
  QString previous_;
};

// Factory settings, empty rings and notes, flags down, fakes reset.
inline void ResetProcessState() {
  settings = Settings{};
  extSettings = ExtSettings{};
  playoutFigures.active.store(0);
  playoutFigures.delayMs.store(0);
  playoutFigures.lateBlocks.store(0);
  volumeStep = 0;
  receiveGain.store(1.0);
  audioRunning.store(0);
  microphoneMuted.store(0);
  unansweredCaller.store(0);
  clearRequest.store(0);
  SendRing.Reset();
  ReceiveRing.Reset();
  killedNote.Take();
  serverEchoNote.Take();
  outputDeviceNote.Take();
  inputDeviceNote.Take();
  lostNote.Take();
  bindNote.Take();
  privateKeyNote.Take();
  fake::Reset();
}

inline QByteArray ReadWholeFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.readAll();
}
