#include <pthread.h>

#include <memory>

#include "cipher/PrivateBlockStream.h"
#include "link/BlockRing.h"
#include "link/CallerPolicy.h"
#include "link/CipherBlock.h"
#include "link/Link.h"
#include "link/LinkControl.h"
#include "link/LinkFlags.h"
#include "link/Note.h"
#include "link/PrivateCallKey.h"
#include "link/PrivateSound.h"
#include "link/PrivateStart.h"
#include "settings/Settings.h"
#include "settings/StreamFormat.h"
#include "sound/ArrivalWake.h"
#include "sound/ReceiveGain.h"
#include "sound/RingTone.h"
#include "sound/SoundState.h"

namespace {

// One pass while the ring is full or a clear is requested: when a whole block is
// waiting, reads it into `scratch` and drops it, notes the loss and withdraws any
// clear request. The stream stays framed. Ends the link only for a private call
// (returns why; else kNone), with `opener` its stream: for a message that does not
// open, the stream's last message, or a connection closed with nothing waiting.
LinkEnd DiscardStep(Link& link, CTimedSocket& connection, uint8_t* scratch, PrivateBlockReceiver* opener) {
  const int wireBytes = opener ? int(opener->WireBytes()) : blockSize;
  uint8_t* into = opener ? opener->WireBuffer().data() : scratch;
  const int waiting = connection.Peek(scratch, wireBytes);
  if (opener && waiting == 0) return LinkEnd::kCut;
  if (waiting >= wireBytes) {
    int got = 0;
    while (got < wireBytes) {
      const int r = connection.Receive(into + got, wireBytes - got);
      if (r <= 0) break;
      got += r;
    }
    if (got == wireBytes) {
      if (opener) {
        // Opened all the same (the stream counts every message), its sound thrown away.
        const LinkEnd why = OpenPrivateMessage(*opener, std::span<uint8_t>(scratch, std::size_t(blockSize)));
        if (why != LinkEnd::kNone) return why;
      }
      discardedBlocks.fetch_add(1, std::memory_order_release);
    }
    lostNote.Set(kLostNoteText);
    if (clearRequest.load(std::memory_order_acquire) != 0) {
      clearRequest.store(0, std::memory_order_release);
    }
  }
  link.cancel.Sleep(link.limits.pollMs);
  return LinkEnd::kNone;
}

// The start of a private call on the receiving connection: its handshake, then the
// header of the other side's sound stream. Returns what opens the blocks, or null
// when the call must end (the reason kept in the link).
std::unique_ptr<PrivateBlockReceiver> BeginPrivateSound(Link& link, CTimedSocket& connection, bool dialled) {
  const PrivateKey* key = AwaitPrivateKey(link.cancel, link.limits.pollMs);
  if (key == nullptr) {
    link.NoteEnd(LinkEnd::kNoPrivateKey);
    return nullptr;
  }
  PrivateHandshake handshake(*key, StartRole(dialled), StartConnection(false, dialled));
  const PrivateStart start = StartCallConnection(link, connection, handshake);
  if (start.result != HandshakeResult::kSucceeded) {
    link.NoteEnd(PrivateStartEnd(start));
    return nullptr;
  }
  auto opener = std::make_unique<PrivateBlockReceiver>(blockSize);
  uint8_t header[PrivateBlockReceiver::kHeaderBytes];
  if (const int got = connection.ReceiveAll(header, int(sizeof header)); got != int(sizeof header)) {
    link.NoteEnd(got == 0 ? LinkEnd::kHungUp : TransferEnd(connection.LastError(), true));
    return nullptr;
  }
  if (!opener->Begin(handshake.SoundKey(), header)) {
    link.NoteEnd(LinkEnd::kTampered);
    return nullptr;
  }
  link.privateReady.fetch_add(1, std::memory_order_release);
  return opener;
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
  // A caller who must ring is held before anything is captured or sent for the call:
  // before the sending thread, which waits for the far end, can confirm it, and before
  // the window, which starts the sound on the message, hears of it.
  if (accepted && far != 0 && DecideCaller(far) == CallerAnswer::kRing)
    unansweredCaller.store(far, std::memory_order_release);
  if (far != 0) {
    link.receivePeer.store(far, std::memory_order_release);
    link.receivePeerKnown.Raise();
  }
  if (accepted) PostToLinkWindow(WM_PEER_CALLED);
  connection.SetNoDelay();
  connection.SetReceiveBuffer(kSocketBufferBytes);

  // A private call plays nothing that has not come through its start and opened.
  std::unique_ptr<PrivateBlockReceiver> opener;
  bool ready = link.linkRun.load(std::memory_order_acquire) != 0;
  if (ready && link.privateCall) {
    opener = BeginPrivateSound(link, connection, !accepted);
    ready = opener != nullptr;
  }

  if (ready && link.linkRun.load(std::memory_order_acquire) != 0) {
    do {
      if (ReceiveRing.IsFull() || clearRequest.load(std::memory_order_acquire) != 0) {
        if (const LinkEnd why = DiscardStep(link, connection, scratch.get(), opener.get()); why != LinkEnd::kNone) {
          link.NoteEnd(why);
          break;
        }
        continue;
      }
      uint8_t* slot = ReceiveRing.Slot(receiveIndex.load(std::memory_order_relaxed));
      if (opener) {
        // One limit for the whole message. A message that does not open ends the call
        // at once; its slot (zeros) is never published, so nothing of it is played.
        // A connection that ends without the stream's last message was cut on the
        // way. A block that opens while the call rings still counts in the stream.
        LinkEnd why = LinkEnd::kNone;
        if (!ReceivePrivateMessage(connection, *opener, std::span<uint8_t>(slot, std::size_t(blockSize)), why)) {
          link.NoteEnd(why);
          break;
        }
      } else {
        // One limit for the whole block: a trickle of bytes cannot hold the call.
        if (const int got = connection.ReceiveAll(slot, blockSize); got != blockSize) {
          // The partial slot is never published.
          link.NoteEnd(got == 0 ? LinkEnd::kHungUp : TransferEnd(connection.LastError(), true));
          break;
        }
      }
      // Until the call is answered, nothing of the caller is played: the ring is.
      const bool unanswered = unansweredCaller.load(std::memory_order_acquire) != 0;
      if (!opener && !unanswered) DecipherBlock(slot);
      if (unanswered) ring.Fill(slot, blockSize);
      ApplyReceiveGain(slot);
      ReceiveRing.AdvanceWrite();
      arrivalWake.Nudge();
    } while (link.linkRun.load(std::memory_order_acquire) != 0);
  }

  connection.Close();
  link.Stop();
  PostToLinkWindow(WM_LINK_CLOSED);
}
