#include <pthread.h>

#include <memory>

#include "link/BlockRing.h"
#include "link/CallerPolicy.h"
#include "link/CipherBlock.h"
#include "link/Link.h"
#include "link/LinkControl.h"
#include "link/LinkFlags.h"
#include "link/Note.h"
#include "settings/Settings.h"
#include "settings/StreamFormat.h"
#include "sound/ReceiveGain.h"
#include "sound/RingTone.h"
#include "sound/SoundState.h"

namespace {

// One pass while the ring is full or a clear is requested: when a whole block is
// waiting, reads it into `scratch` and drops it, notes the loss and withdraws any
// clear request. Never ends the link; the stream stays framed.
void DiscardStep(Link& link, CTimedSocket& connection, uint8_t* scratch) {
  if (connection.Peek(scratch, blockSize) >= blockSize) {
    int got = 0;
    while (got < blockSize) {
      const int r = connection.Receive(scratch, blockSize - got);
      if (r <= 0) break;
      got += r;
    }
    if (got == blockSize) discardedBlocks.fetch_add(1, std::memory_order_release);
    lostNote.Set(kLostNoteText);
    if (clearRequest.load(std::memory_order_acquire) != 0) {
      clearRequest.store(0, std::memory_order_release);
    }
  }
  link.cancel.Sleep(link.limits.pollMs);
}

}  // namespace

void ReceiveThreadProc(Link& link) {
  pthread_setname_np(pthread_self(), "fyx-receive");  // named for ps, top and debuggers
  const std::unique_ptr<uint8_t[]> scratch(new uint8_t[kScratchBytes]);

  RingTone ring(settings.sampleRate, settings.sampleBits);

  CTimedSocket connection(link.limits, link.cancel);
  const bool accepted = AcceptOrDial(link, settings.port2, link.bindText2, settings.port1, connection);
  // This connection says who the call is with; the sending thread waits for it, and
  // the window asks for it when told of the caller. With no far end (a failed dial, a
  // connection already reset) nothing is published: the link ends by itself.
  const uint32_t far = connection.PeerAddress();
  if (far != 0) {
    link.receivePeer.store(far, std::memory_order_release);
    link.receivePeerKnown.Raise();
  }
  if (accepted) {
    // A caller who must ring is held before anything is captured for the call: the
    // window starts the sound only once it has this message.
    if (far != 0 && DecideCaller(far) == CallerAnswer::kRing)
      unansweredCaller.store(far, std::memory_order_release);
    PostToLinkWindow(WM_PEER_CALLED);
  }
  connection.SetNoDelay();
  connection.SetReceiveBuffer(kSocketBufferBytes);

  if (link.linkRun.load(std::memory_order_acquire) != 0) {
    do {
      if (ReceiveRing.IsFull() || clearRequest.load(std::memory_order_acquire) != 0) {
        DiscardStep(link, connection, scratch.get());
        continue;
      }
      uint8_t* slot = ReceiveRing.Slot(receiveIndex.load(std::memory_order_relaxed));
      // One limit for the whole block: a trickle of bytes cannot hold the call.
      if (const int got = connection.ReceiveAll(slot, blockSize); got != blockSize) {
        // The partial slot is never published.
        link.NoteEnd(got == 0 ? LinkEnd::kHungUp : TransferEnd(connection.LastError(), true));
        break;
      }
      // Until the call is answered, nothing of the caller is played: the ring is.
      if (unansweredCaller.load(std::memory_order_acquire) != 0) {
        ring.Fill(slot, blockSize);
      } else {
        DecipherBlock(slot);
      }
      ApplyReceiveGain(slot);
      ReceiveRing.AdvanceWrite();
    } while (link.linkRun.load(std::memory_order_acquire) != 0);
  }

  connection.Close();
  link.Stop();
  PostToLinkWindow(WM_LINK_CLOSED);
}
