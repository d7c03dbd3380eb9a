#include "sound/Pumps.h"

#include "settings/StreamFormat.h"
#include "sound/BlockClock.h"
#include "sound/CSoundDevice.h"
#include "sound/SoundState.h"

namespace {

bool Running() { return audioRunning.load(std::memory_order_acquire) != 0; }

}  // namespace

void PlaybackThreadProc(CSoundDevice* device) {
  SoundBuffer& buffer = *device->playbackBuffer;
  PlaybackStage& stage = *device->playbackStage;
  ReferenceTap* const reference = device->reference;
  BlockClock clock(device->setup.bufferBytes, blockSize);
  stage.Begin(device->setup);
  while (Running()) {
    const int r = buffer.WaitNotification(kPumpWaitMs);
    if (r < 0 || r >= kSoundBlocks) return;
    const BlockTime time = clock.Ahead(r);
    stage.Prepare(time);
    int32_t length = 0;
    uint8_t* region = buffer.Lock(device->playbackPositions[time.block], blockSize, &length);
    if (!region) continue;
    stage.Fill(region, length);
    if (reference) reference->Put(time, region, length);
    buffer.Unlock(region, length);
  }
}

void CaptureThreadProc(CSoundDevice* device) {
  SoundBuffer& buffer = *device->captureBuffer;
  CaptureStage& stage = *device->captureStage;
  BlockClock clock(device->setup.bufferBytes, blockSize);
  stage.Begin(device->setup);
  while (Running()) {
    const int r = buffer.WaitNotification(kPumpWaitMs);
    if (r < 0 || r >= kSoundBlocks) return;
    const BlockTime time = clock.Behind(r);
    if (!stage.Wants(time)) continue;
    int32_t length = 0;
    uint8_t* region = buffer.Lock(device->capturePositions[time.block], blockSize, &length);
    if (!region) continue;
    stage.Take(region, length, time);
    buffer.Unlock(region, length);
  }
}
