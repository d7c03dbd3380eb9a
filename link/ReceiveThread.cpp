#include <pthread.h>

#include <memory>

#include "cipher/CVoiceCipher.h"
#include "link/BlockRing.h"
#include "link/Link.h"
#include "link/LinkControl.h"
#include "link/LinkFlags.h"
#include "link/Note.h"
#include "link/StreamFormat.h"
#include "settings/Settings.h"
#include "sound/ReceiveGain.h"

namespace {

// Reads exactly `length` bytes into `block`. False when a read fails or the peer closed.
bool ReceiveWhole(CTimedSocket& connection, uint8_t* block, int length) {
  int got = 0;
  while (got < length) {
    const int r = connection.Receive(block + got, length - got);
    if (r <= 0) return false;
    got += r;
  }
  return true;
}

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

  CTimedSocket connection(link.limits, link.cancel);
  if (AcceptOrDial(link, settings.port2, link.bindText2, settings.port1, connection,
                   link.receivePeer, link.sendPeer))
    PostToLinkWindow(WM_PEER_CALLED);
  connection.SetNoDelay();
  connection.SetReceiveBuffer(kSocketBufferBytes);

  if (link.linkRun.load(std::memory_order_acquire) != 0) {
    do {
      if (ReceiveRing.IsFull() || clearRequest.load(std::memory_order_acquire) != 0) {
        DiscardStep(link, connection, scratch.get());
        continue;
      }
      uint8_t* slot = ReceiveRing.Slot(receiveIndex.load(std::memory_order_relaxed));
      if (!ReceiveWhole(connection, slot, blockSize)) break;  // partial slot never published
      DecipherBlock(slot);
      ApplyReceiveGain(slot);
      ReceiveRing.AdvanceWrite();
    } while (link.linkRun.load(std::memory_order_acquire) != 0);
  }

  connection.Close();
  link.Stop();
  PostToLinkWindow(WM_LINK_CLOSED);
}
