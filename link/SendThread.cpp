#include <pthread.h>

#include <cstring>
#include <limits>
#include <memory>

#include "link/BlockRing.h"
#include "link/CipherBlock.h"
#include "link/Link.h"
#include "link/LinkControl.h"
#include "link/WakeSignal.h"
#include "settings/StreamFormat.h"

void SendThreadProc(Link& link) {
  pthread_setname_np(pthread_self(), "fyx-send");  // named for ps, top and debuggers
  link.senderStarted.store(1, std::memory_order_release);
  link.senderStarted.notify_all();

  // The wire form of each block is made here, so a slot always keeps its plain block:
  // a block whose sending fails is sent correctly by the next attempt.
  const std::unique_ptr<uint8_t[]> wire(new uint8_t[kSlotBytes]);

  CTimedSocket connection(link.limits, link.cancel);
  // Until the call is confirmed, captured blocks stay in SendRing.
  const bool confirmed = ConnectSender(link, connection);
  connection.SetNoDelay();
  connection.SetSendBuffer(kSocketBufferBytes);
  // A link slower than the call would otherwise pile seconds of sound up in that
  // buffer, all of it played late. Held to about a block, what cannot go out waits
  // in SendRing, whose size bounds the delay (the capture pump drops blocks when it
  // is full). Once the peer has taken nothing for a whole writability wait (a cut
  // link, a peer that stopped reading), the whole buffer counts again, as without the
  // limit: the link then ends as it always did, by the receive limit or once the
  // buffer is full. Once what piled up meanwhile has gone out, the limit holds again,
  // so that a later slow spell of the same call is bounded as well.
  connection.SetUnsentLimit(blockSize);
  bool unsentLimited = true;

  if (confirmed && link.linkRun.load(std::memory_order_acquire) != 0) {
    do {
      if (SendRing.IsEmpty()) {
        // Woken at once when the capture pump adds a block, or when the link stops.
        // With nothing to send no send can fail, so the far end's close is looked
        // for here: a call whose peer has gone ends, and both sides listen again.
        if (connection.WaitForWakeOrHangUp(sendRingWake, link.limits.idleMs)) {
          link.NoteEnd(LinkEnd::kHungUp);
          break;
        }
        continue;
      }
      const uint8_t* slot = SendRing.Slot(sendIndex.load(std::memory_order_relaxed));
      std::memcpy(wire.get(), slot, std::size_t(blockSize));
      EncipherBlock(wire.get());
      int writable = connection.WaitWritable();
      if (writable == 0 && unsentLimited) {
        connection.SetUnsentLimit(std::numeric_limits<int>::max());
        unsentLimited = false;
        writable = connection.WaitWritable();
      }
      if (writable != 1) break;
      if (connection.Send(wire.get(), blockSize) != blockSize) {
        link.NoteEnd(TransferEnd(connection.LastError(), false));
        break;
      }
      SendRing.AdvanceRead();
      if (!unsentLimited) {
        const int unsent = connection.UnsentBytes();
        if (unsent >= 0 && unsent < blockSize) {
          connection.SetUnsentLimit(blockSize);
          unsentLimited = true;
        }
      }
    } while (link.linkRun.load(std::memory_order_acquire) != 0);
  }

  connection.Close();
  link.Stop();
}
