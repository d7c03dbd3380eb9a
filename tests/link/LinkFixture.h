#pragma once
// A fixture that runs the real link threads against a test peer on loopback. The
// test thread plays both pumps: it fills SendRing as the capture pump would and
// drains ReceiveRing as the playback pump would.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/BlockRing.h"
#include "link/CipherBlock.h"
#include "link/LinkControl.h"
#include "link/LinkFlags.h"
#include "link/Note.h"
#include "settings/CallMemory.h"
#include "settings/Settings.h"
#include "settings/StreamFormat.h"
#include "TestPeer.h"

namespace linktest {

using namespace std::chrono_literals;
using testpeer::Bytes;
using testpeer::Clock;
using testpeer::Fd;

// Records the messages the link posts, as the main window would receive them.
class RecordingWindow : public LinkWindow {
 public:
  void PostLinkMessage(int message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(message);
    changed_.notify_all();
  }
  // Waits until `message` has been posted at least `count` times.
  bool WaitFor(int message, int count = 1, std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return CountLocked(message) >= count; });
  }
  int Count(int message) {
    std::lock_guard lock(mutex_);
    return CountLocked(message);
  }

 private:
  int CountLocked(int message) const {
    int n = 0;
    for (int m : messages_) n += m == message;
    return n;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> messages_;
};

// Waits up to `limit` for `condition`, looking every millisecond.
template <class F>
bool Eventually(F condition, std::chrono::milliseconds limit = 3000ms) {
  const auto end = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// How the blocks travel: in the clear, or enciphered under the default or the user key.
enum class Wire { kPlain, kDefaultKey, kUserKey };

inline const char* WireName(Wire w) {
  switch (w) {
    case Wire::kPlain: return "Plain";
    case Wire::kDefaultKey: return "DefaultKey";
    case Wire::kUserKey: return "UserKey";
  }
  return "?";
}

// Keeps SendRing topped up with numbered blocks from a thread of its own, as a
// running capture pump does. The only producer of SendRing while it runs.
class Feeder {
 public:
  explicit Feeder(uint32_t firstNumber) : first_(firstNumber), next_(firstNumber) {
    thread_ = std::thread([this] {
      while (!stop_.load(std::memory_order_acquire)) {
        if (SendRing.IsFull()) {
          std::this_thread::sleep_for(1ms);
          continue;
        }
        const Bytes b = testpeer::MakeBlock(next_++, std::size_t(blockSize));
        std::memcpy(SendRing.Slot(captureIndex.load(std::memory_order_relaxed)), b.data(), b.size());
        SendRing.AdvanceWrite();
      }
    });
  }
  ~Feeder() { Stop(); }
  // After Stop: the blocks put into SendRing, and those of them the link took out.
  uint32_t Fed() const { return next_ - first_; }
  uint32_t HandedOver() const { return Fed() - uint32_t(SendRing.FillLevel()); }
  void Stop() {
    stop_.store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  const uint32_t first_;
  uint32_t next_;
  std::thread thread_;
};

class LinkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = Settings{};
    settings.port1 = testpeer::FreePort();
    do settings.port2 = testpeer::FreePort(); while (settings.port2 == settings.port1);
    ASSERT_GT(settings.port1, 0);
    ASSERT_GT(settings.port2, 0);
    settings.encryption = 0;
    blockSize = BlockSizeFor(settings.sampleRate, settings.sampleBits);
    std::strcpy(peerAddress, "127.0.0.1");
    linkLimits = TimeLimits{};
    linkLimits.acceptMs = 20;
    linkLimits.transferMs = 5000;
    linkLimits.writableMs = 5000;
    linkLimits.pollMs = 2;
    receiveGain.store(1.0, std::memory_order_release);
    clearRequest.store(0, std::memory_order_release);
    lostNote.Take();
    bindNote.Take();
    MakeCiphers();
    SetLinkWindow(&window_);
  }

  void TearDown() override {
    JoinLink();
    SetLinkWindow(nullptr);
    DeleteCiphers();
    linkLimits = TimeLimits{};
    settings = Settings{};
  }

  // Chooses the wire form; only while no link runs. Both ends use the same ciphers.
  void UseWire(Wire wire) {
    settings.encryption = wire == Wire::kPlain ? 0 : 1;
    settings.useDefaultKey = wire == Wire::kDefaultKey ? 1 : 0;
    settings.userKey = "a key of our own";
    settings.cipherRounds = 5;
    DeleteCiphers();
    MakeCiphers();
  }

  // The wire form of a plain block, as the peer sends it.
  Bytes Encipher(Bytes b) {
    if (settings.encryption != 0) peerSend_->Encipher(b.data(), EffectiveRounds());
    return b;
  }
  // The plain form of a block the peer received.
  Bytes Decipher(Bytes b) {
    if (settings.encryption != 0 && !b.empty()) peerReceive_->Decipher(b.data(), EffectiveRounds());
    return b;
  }

  // As the capture pump: one block into SendRing (waits while the ring is full).
  bool PutSendBlock(const Bytes& b, std::chrono::milliseconds limit = 3000ms) {
    if (!Eventually([] { return !SendRing.IsFull(); }, limit)) return false;
    std::memcpy(SendRing.Slot(captureIndex.load(std::memory_order_relaxed)), b.data(), b.size());
    SendRing.AdvanceWrite();
    return true;
  }

  // As the playback pump: the next block of ReceiveRing, or nothing within `limit`.
  std::optional<Bytes> TakeReceiveBlock(std::chrono::milliseconds limit = 3000ms) {
    if (!Eventually([] { return !ReceiveRing.IsEmpty(); }, limit)) return std::nullopt;
    const uint8_t* slot = ReceiveRing.Slot(playIndex.load(std::memory_order_relaxed));
    Bytes b(slot, slot + blockSize);
    ReceiveRing.AdvanceRead();
    return b;
  }

  Bytes Block(uint32_t number) const { return testpeer::MakeBlock(number, std::size_t(blockSize)); }

  // The two connections of a call as the peer holds them.
  struct Call {
    Fd toLink;    // the peer writes its voice here
    Fd fromLink;  // the peer reads the link's voice here
  };

  // The peer calls the link (which must listen): port2 first, then port1.
  Call PeerCalls(int receiveBuffer = 0) {
    Call c;
    c.toLink = testpeer::DialWhenListening(settings.port2);
    c.fromLink = testpeer::DialWhenListening(settings.port1, 3000ms, receiveBuffer);
    return c;
  }

  // Holds both ports on 127.0.0.1 so that the link's own listeners cannot bind them
  // while the peer listens where the link dials: both ends share one loopback.
  struct PeerListeners {
    Fd onPort1;  // the link's receiving thread dials here
    Fd onPort2;  // the link's sending thread dials here
  };
  PeerListeners PeerListens(int backlog = 5) {
    return {testpeer::ListenOn(settings.port1, backlog), testpeer::ListenOn(settings.port2, backlog)};
  }

  // The link calls the peer: StopListening, then the peer accepts both connections.
  Call LinkCalls(PeerListeners& listeners) {
    StopListening();
    Call c;
    c.toLink = testpeer::AcceptWithin(listeners.onPort1);
    c.fromLink = testpeer::AcceptWithin(listeners.onPort2);
    return c;
  }

  RecordingWindow window_;

 private:
  void MakeCiphers() {
    sendCipher = new CVoiceCipher(EffectiveKeyText(), blockSize);
    receiveCipher = new CVoiceCipher(EffectiveKeyText(), blockSize);
    peerSend_ = std::make_unique<CVoiceCipher>(EffectiveKeyText(), blockSize);
    peerReceive_ = std::make_unique<CVoiceCipher>(EffectiveKeyText(), blockSize);
  }
  void DeleteCiphers() {
    delete sendCipher;
    delete receiveCipher;
    sendCipher = receiveCipher = nullptr;
    peerSend_.reset();
    peerReceive_.reset();
  }
  std::unique_ptr<CVoiceCipher> peerSend_;
  std::unique_ptr<CVoiceCipher> peerReceive_;
};

}  // namespace linktest
