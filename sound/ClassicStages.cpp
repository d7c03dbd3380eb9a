#include "sound/ClassicStages.h"

#include <cstring>

#include "link/BlockRing.h"
#include "sound/SoundState.h"

void ClassicPlayback::Prepare(const BlockTime&) {
  empty_ = ReceiveRing.IsEmpty();
  if (empty_) killedNote.Set(kKilledNoteText);
}

void ClassicPlayback::Fill(uint8_t* region, int32_t length) {
  if (empty_) {
    std::memset(region, silence_, std::size_t(length));
    return;
  }
  // Own index: the acquire in IsEmpty() made the receiver's block visible.
  const int32_t slot = playIndex.load(std::memory_order_relaxed);
  std::memcpy(region, ReceiveRing.Slot(slot), std::size_t(length));
  ReceiveRing.AdvanceRead();
}

bool ClassicCapture::Wants(const BlockTime&) { return !SendRing.IsFull(); }

void ClassicCapture::Take(const uint8_t* region, int32_t length, const BlockTime&) {
  // Own index: the acquire in IsFull() keeps the sender off this slot until advanced.
  const int32_t slot = captureIndex.load(std::memory_order_relaxed);
  uint8_t* const out = SendRing.Slot(slot);
  if (MicrophoneSilenced()) {
    std::memset(out, silence_, std::size_t(length));
    sentSoundLevel.Put(SoundLevel{});
  } else {
    std::memcpy(out, region, std::size_t(length));
    sentSoundLevel.Put(MeasureLevel(out, length, bits_));
  }
  SendRing.AdvanceWrite();
}
