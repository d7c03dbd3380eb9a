#include <pthread.h>

#include <cstring>
#include <limits>
#include <memory>

#include "cipher/PrivateBlockStream.h"
#include "link/BlockRing.h"
#include "link/CipherBlock.h"
#include "link/Link.h"
#include "link/LinkControl.h"
#include "link/PrivateCallKey.h"
#include "link/PrivateSound.h"
#include "link/PrivateStart.h"
#include "link/WakeSignal.h"
#include "settings/StreamFormat.h"

namespace {

// The start of a private call on the sending connection: its handshake, then the
// header of this side's sound stream. Returns what seals the blocks, or null when the
// call must end (the reason kept in the link). No sound goes out before this returns.
std::unique_ptr<PrivateBlockSender> BeginPrivateSound(Link& link, CTimedSocket& connection) {
  const PrivateKey* key = AwaitPrivateKey(link.cancel, link.limits.pollMs);
  if (key == nullptr) {
    link.NoteEnd(LinkEnd::kNoPrivateKey);
    return nullptr;
  }
  PrivateHandshake handshake(*key, StartRole(link.sendDialled), StartConnection(true, link.sendDialled));
  const PrivateStart start = StartCallConnection(link, connection, handshake);
  if (start.result != HandshakeResult::kSucceeded) {
    link.NoteEnd(PrivateStartEnd(start));
    return nullptr;
  }
  auto sealer = std::make_unique<PrivateBlockSender>(blockSize);
  const std::span<const uint8_t> header = sealer->Begin(handshake.SoundKey());
  if (header.empty()) {
    link.NoteEnd(LinkEnd::kNoPrivateKey);
    return nullptr;
  }
  if (connection.Send(header.data(), int(header.size())) != int(header.size())) {
    link.NoteEnd(TransferEnd(connection.LastError(), false));
    return nullptr;
  }
  link.privateReady.fetch_add(1, std::memory_order_release);
  return sealer;
}

// Keeps why the sending connection ended. A private call's sending connection brings
// nothing from the far side, so its close cannot tell a hang-up from a cut: the far
// side's last message comes on the other connection. The receiving thread, which reads
// it, is given up to handshakeMs to tell (it stops the link when it does); a link
// still running after that was cut on the way.
void NoteSendEnd(Link& link, LinkEnd why) {
  if (link.privateCall && why == LinkEnd::kHungUp) {
    if (link.cancel.Sleep(link.limits.handshakeMs)) return;
    why = LinkEnd::kCut;
  }
  link.NoteEnd(why);
}

}  // namespace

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

  // A private call sends nothing until its start has succeeded.
  std::unique_ptr<PrivateBlockSender> sealer;
  std::span<const uint8_t> unsentRest;  // what a failed send left of the last sealed message
  bool ready = confirmed && link.linkRun.load(std::memory_order_acquire) != 0;
  if (ready && link.privateCall) {
    sealer = BeginPrivateSound(link, connection);
    ready = sealer != nullptr;
  }

  if (ready && link.linkRun.load(std::memory_order_acquire) != 0) {
    do {
      if (SendRing.IsEmpty()) {
        // Woken at once when the capture pump adds a block, or when the link stops.
        // With nothing to send no send can fail, so the far end's close is looked
        // for here: a call whose peer has gone ends, and both sides listen again.
        if (connection.WaitForWakeOrHangUp(sendRingWake, link.limits.idleMs)) {
          NoteSendEnd(link, LinkEnd::kHungUp);
          break;
        }
        continue;
      }
      const uint8_t* slot = SendRing.Slot(sendIndex.load(std::memory_order_relaxed));
      if (!sealer) {
        std::memcpy(wire.get(), slot, std::size_t(blockSize));
        EncipherBlock(wire.get());
      }
      int writable = connection.WaitWritable();
      if (writable == 0 && unsentLimited) {
        connection.SetUnsentLimit(std::numeric_limits<int>::max());
        unsentLimited = false;
        writable = connection.WaitWritable();
      }
      if (writable != 1) break;
      // A private call's block is sealed only now, when it goes: every block sealed is
      // sent, so the stream's count stays with the far end's.
      std::span<const uint8_t> out(wire.get(), std::size_t(blockSize));
      if (sealer) out = sealer->Seal(std::span<const uint8_t>(slot, std::size_t(blockSize)));
      if (connection.Send(out.data(), int(out.size())) != int(out.size())) {
        // The stream counts the message sealed: what did not go must go before the
        // stream's last message.
        if (sealer) unsentRest = out.subspan(std::size_t(connection.SentBytes()));
        NoteSendEnd(link, TransferEnd(connection.LastError(), false));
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

  // A private call that ends, for whatever reason, ends its stream with the last
  // message, so that the far side tells it from a cut. It goes only if the kernel
  // takes it at once: closing never waits for it.
  if (sealer) SendPrivateEnd(connection, *sealer, unsentRest);
  connection.Close();
  link.Stop();
}
