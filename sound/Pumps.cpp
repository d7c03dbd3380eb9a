#include "sound/Pumps.h"

#include <cstring>

#include "link/BlockRing.h"
#include "link/LinkFlags.h"
#include "link/Note.h"
#include "settings/StreamFormat.h"
#include "sound/CSoundDevice.h"
#include "sound/SoundState.h"

namespace {

bool Running() { return audioRunning.load(std::memory_order_acquire) != 0; }

}  // namespace

void PlaybackThreadProc(CSoundDevice* device) {
  SoundBuffer& buffer = *device->playbackBuffer;
  while (Running()) {
    const int r = buffer.WaitNotification(kPumpWaitMs);
    if (r < 0 || r >= kSoundBlocks) return;
    const int k = (r + 1) % kSoundBlocks;
    const bool empty = ReceiveRing.IsEmpty();
    if (empty) killedNote.Set(kKilledNoteText);
    int32_t length = 0;
    uint8_t* region = buffer.Lock(device->playbackPositions[k], blockSize, &length);
    if (!region) continue;
    if (empty) {
      std::memset(region, device->silence, std::size_t(length));
    } else {
      // Own index: the acquire in IsEmpty() made the receiver's block visible.
      const int32_t slot = playIndex.load(std::memory_order_relaxed);
      std::memcpy(region, ReceiveRing.Slot(slot), std::size_t(length));
      ReceiveRing.AdvanceRead();
    }
    buffer.Unlock(region, length);
  }
}

void CaptureThreadProc(CSoundDevice* device) {
  SoundBuffer& buffer = *device->captureBuffer;
  while (Running()) {
    const int r = buffer.WaitNotification(kPumpWaitMs);
    if (r < 0 || r >= kSoundBlocks) return;
    const int k = (r + kSoundBlocks - 1) % kSoundBlocks;
    if (SendRing.IsFull()) continue;
    int32_t length = 0;
    uint8_t* region = buffer.Lock(device->capturePositions[k], blockSize, &length);
    if (!region) continue;
    // Own index: the acquire in IsFull() keeps the sender off this slot until advanced.
    const int32_t slot = captureIndex.load(std::memory_order_relaxed);
    std::memcpy(SendRing.Slot(slot), region, std::size_t(length));
    SendRing.AdvanceWrite();
    buffer.Unlock(region, length);
  }
}
