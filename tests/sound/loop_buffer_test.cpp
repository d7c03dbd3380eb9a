// The emulated looping buffer and its notification queue: where the cursor queues
// block starts, what the server side reads and writes, the block ownership between
// the pump and the server, stop and start; and the whole device running on two of
// them with a server thread of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/BlockRing.h"
#include "link/LinkFlags.h"
#include "link/Note.h"
#include "settings/Settings.h"
#include "settings/StreamFormat.h"
#include "sound/CSoundDevice.h"
#include "sound/SoundState.h"
#include "sound/pulse/LoopBuffer.h"
#include "sound/pulse/NotificationQueue.h"

namespace {

std::vector<int> Drain(LoopBuffer& buffer) {
  std::vector<int> got;
  for (int r; (r = buffer.WaitNotification(0)) >= 0;) got.push_back(r);
  return got;
}

// The block starts in the cursor range (from, to], cyclic over `bytes`.
std::vector<int> StartsCrossed(int64_t from, int64_t to, int32_t bytes, int32_t block) {
  std::vector<int> starts;
  for (int64_t p = from + 1; p <= to; ++p) {
    const int64_t at = p % bytes;
    if (at % block == 0 && at / block < kSoundBlocks) starts.push_back(int(at / block));
  }
  return starts;
}

// Plays n bytes in as many calls as the buffer needs.
void PlayAll(LoopBuffer& buffer, uint8_t* out, std::size_t n) {
  for (std::size_t done = 0; done < n;) {
    const std::size_t given = buffer.Play(out + done, n - done);
    ASSERT_GT(given, 0u);
    done += given;
  }
}

void Make(LoopBuffer& buffer, int32_t bytes, int32_t block, uint8_t silence, int32_t lag = 0) {
  ASSERT_TRUE(buffer.Create(bytes, silence));
  ASSERT_TRUE(buffer.OpenNotification());
  ASSERT_TRUE(buffer.SetPositions(block));
  buffer.SetNotifyLag(lag);
  buffer.Start();
}

}  // namespace

// Whatever the size of the server's pieces, each block start the cursor reaches is
// queued once, in order, as soon as the piece that reaches it is handled; a buffer
// whose size is not 16 blocks wraps at its end, where block 0 begins. With a lag, a
// block start counts as reached only that many bytes later, counted from the start.
// A Play call stops at the start of a block whose predecessor it reached itself (the
// pump has not filled that block yet), and nowhere else. Before each piece, the
// buffer tells how many bytes the next queued block start is away.
TEST(LoopBuffer, QueuesEveryBlockStartTheCursorReaches) {
  struct Case {
    int32_t bytes, block;
    std::size_t piece;
    int32_t lag;
  };
  const Case cases[] = {
      {32000, 2000, 1, 0},     {32000, 2000, 300, 0},    {32000, 2000, 2000, 0},
      {32000, 2000, 4999, 0},  {32000, 2000, 32000, 0},  {32000, 2000, 70000, 0},
      {44100, 2756, 441, 0},   {8016, 501, 160, 0},      {32000, 2000, 640, 960},
      {32000, 2000, 1288, 960}, {32000, 2000, 300, 1999}, {32000, 2000, 4999, 2500},
      {44100, 2756, 441, 1323},
  };
  for (const Case& c : cases) {
    for (bool record : {false, true}) {
      if (record && c.lag != 0) continue;  // the lag is playback's
      SCOPED_TRACE(std::to_string(c.bytes) + " bytes, pieces of " + std::to_string(c.piece) +
                   ", lag " + std::to_string(c.lag) + (record ? ", recording" : ", playing"));
      LoopBuffer buffer;
      Make(buffer, c.bytes, c.block, 0, c.lag);
      std::vector<uint8_t> io(c.piece, 1);
      int64_t total = 0;
      const int64_t end = 3 * int64_t(c.bytes) + 777;
      const auto heard = [&](int64_t at) { return std::max<int64_t>(0, at - c.lag); };
      while (total < end) {
        const int32_t until = buffer.UntilNotify();  // said before the piece, checked after it
        ASSERT_GE(until, 1);
        std::size_t given = c.piece;
        if (record)
          buffer.Record(io.data(), c.piece);
        else
          given = buffer.Play(io.data(), c.piece);
        const std::vector<int> expected =
            StartsCrossed(heard(total), heard(total + int64_t(given)), c.bytes, c.block);
        total += int64_t(given);
        ASSERT_EQ(Drain(buffer), expected) << "after " << total << " bytes";
        // The next block start is queued by the piece that makes up what was left to
        // it, and by no shorter one.
        ASSERT_EQ(!expected.empty(), int64_t(given) >= until) << "after " << total << " bytes";
        ASSERT_EQ(buffer.Cursor(), int32_t(total % c.bytes));
        if (given < c.piece) {
          const int32_t at = buffer.Cursor();
          ASSERT_TRUE(at % c.block == 0 && at / c.block < kSoundBlocks) << "stopped inside a block";
          const int before = (at / c.block + kSoundBlocks - 1) % kSoundBlocks;
          ASSERT_NE(std::find(expected.begin(), expected.end(), before), expected.end())
              << "stopped at " << at << " though block " << before << " was reached earlier";
        }
      }
    }
  }
}

// With the server's queue as lag, the pump learns of a block when it is heard, and
// the server still never gets a block the pump has not filled: a big request after
// the server ran dry is cut at the next block, and the rest follows once it is
// filled. Each start counts the lag afresh.
TEST(LoopBuffer, PlaybackLagKeepsThePumpAhead) {
  LoopBuffer buffer;
  Make(buffer, 32000, 2000, 0, 1000);
  std::vector<uint8_t> out(4000);
  ASSERT_EQ(buffer.Play(out.data(), 1000), 1000u);  // the server's first fill: nothing heard
  EXPECT_EQ(Drain(buffer), std::vector<int>{});
  ASSERT_EQ(buffer.Play(out.data(), 1500), 1500u);  // heard up to 1500
  EXPECT_EQ(Drain(buffer), std::vector<int>{});
  ASSERT_EQ(buffer.Play(out.data(), 500), 500u);  // heard up to 2000: block 1 starts
  EXPECT_EQ(Drain(buffer), std::vector<int>{1});

  // The pump fills block 2 now; a request reaching into block 3 right after block
  // 2 is heard stops at block 3.
  int32_t length = 0;
  uint8_t* block2 = buffer.Lock(4000, 2000, &length);
  ASSERT_NE(block2, nullptr);
  std::memset(block2, 9, 2000);
  buffer.Unlock(block2, length);
  ASSERT_EQ(buffer.Play(out.data(), 4000), 3000u);  // cursor 3000 -> 6000, heard 5000
  EXPECT_EQ(Drain(buffer), std::vector<int>{2});
  EXPECT_EQ(out[999], 0);
  EXPECT_EQ(out[1000], 9);
  EXPECT_EQ(out[2999], 9);
  EXPECT_EQ(buffer.Play(out.data(), 1000), 1000u);  // a later call goes on into block 3
  EXPECT_EQ(Drain(buffer), std::vector<int>{3});

  buffer.Stop();
  buffer.Start();
  ASSERT_EQ(buffer.Play(out.data(), 1000), 1000u);  // cursor 7000 -> 8000: not heard yet
  EXPECT_EQ(Drain(buffer), std::vector<int>{});
  ASSERT_EQ(buffer.Play(out.data(), 1000), 1000u);  // heard up to 8000: block 4
  EXPECT_EQ(Drain(buffer), std::vector<int>{4});
}

// The server plays what the pump wrote, where it wrote it, and only once: a block
// the pump has not written again by the next time round plays as silence (a pump
// that has ended leaves the speaker silent, not repeating the last two seconds).
// Bytes after the last block are silence and belong to no block.
TEST(LoopBuffer, PlaysWhatThePumpWroteOnce) {
  LoopBuffer buffer;
  Make(buffer, 44100, 2756, 128);
  int32_t length = 0;
  uint8_t* block1 = buffer.Lock(2756, 2756, &length);
  ASSERT_NE(block1, nullptr);
  ASSERT_EQ(length, 2756);
  std::memset(block1, 7, std::size_t(length));
  buffer.Unlock(block1, length);
  EXPECT_EQ(buffer.Lock(44096, 4, &length), nullptr);  // the tail is no block

  std::vector<uint8_t> out(44100);
  PlayAll(buffer, out.data(), out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const uint8_t expected = (i >= 2756 && i < 2 * 2756) ? 7 : 128;
    ASSERT_EQ(out[i], expected) << "byte " << i;
  }
  PlayAll(buffer, out.data(), out.size());
  EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 128));
}

// The server records in place; a gap in the recording becomes silence.
TEST(LoopBuffer, RecordsInPlace) {
  LoopBuffer buffer;
  Make(buffer, 16000, 1000, 128);
  std::vector<uint8_t> in(1500, 9);
  buffer.Record(in.data(), in.size());
  buffer.Record(nullptr, 700);
  int32_t length = 0;
  const uint8_t* block1 = buffer.Lock(1000, 1000, &length);
  ASSERT_NE(block1, nullptr);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(block1[i], i < 500 ? 9 : 128) << "byte " << i;
  buffer.Unlock(const_cast<uint8_t*>(block1), length);
}

// While the pump holds a block the server leaves it alone: playback gives silence
// for it, recording loses those bytes; the cursor still moves with the clock.
TEST(LoopBuffer, AHeldBlockIsLeftAloneByTheServer) {
  LoopBuffer buffer;
  Make(buffer, 32000, 2000, 0);
  int32_t length = 0;
  uint8_t* block0 = buffer.Lock(0, 2000, &length);
  ASSERT_NE(block0, nullptr);
  std::memset(block0, 5, 2000);
  std::vector<uint8_t> out(2000, 1);
  buffer.Play(out.data(), out.size());
  EXPECT_EQ(out, std::vector<uint8_t>(2000, 0));
  EXPECT_EQ(buffer.Cursor(), 2000);
  EXPECT_EQ(Drain(buffer), std::vector<int>{1});

  std::vector<uint8_t> rest(30000);
  PlayAll(buffer, rest.data(), rest.size());  // around to block 0 again
  std::vector<uint8_t> in(2000, 6);
  buffer.Record(in.data(), in.size());
  EXPECT_EQ(block0[0], 5);
  EXPECT_EQ(block0[1999], 5);
  buffer.Unlock(block0, length);
}

// Lock hands out one block start at a time, at most one block long.
TEST(LoopBuffer, LockRules) {
  struct Case {
    int32_t offset, length;
    bool ok;
  };
  const Case cases[] = {
      {0, 2000, true},   {30000, 2000, true}, {2000, 1000, true}, {1, 2000, false},
      {32000, 2000, false}, {0, 2001, false}, {0, 0, false},      {-2000, 2000, false},
  };
  LoopBuffer buffer;
  Make(buffer, 32000, 2000, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    int32_t length = -1;
    uint8_t* region = buffer.Lock(c.offset, c.length, &length);
    EXPECT_EQ(region != nullptr, c.ok);
    EXPECT_EQ(length, c.ok ? c.length : 0);
    if (region) {
      int32_t second = -1;
      EXPECT_EQ(buffer.Lock(4000, 2000, &second), nullptr);  // one block at a time
      buffer.Unlock(region, length);
    }
  }
}

// Positions must fit: 16 blocks of a positive size inside the buffer.
TEST(LoopBuffer, PositionsMustFit) {
  struct Case {
    int32_t bytes, block;
    bool ok;
  };
  for (const Case& c : {Case{32000, 2000, true}, Case{32000, 2001, false}, Case{32000, 0, false},
                        Case{4008, 250, true}, Case{8016, 501, true}}) {
    LoopBuffer buffer;
    ASSERT_TRUE(buffer.Create(c.bytes, 0));
    EXPECT_EQ(buffer.SetPositions(c.block), c.ok) << c.bytes << "/" << c.block;
  }
  LoopBuffer none;
  EXPECT_FALSE(none.SetPositions(2000));
}

// A stopped buffer is still: silence out, nothing recorded, nothing queued, and the
// pump's wait returns at once. Start drops what was queued before the stop.
TEST(LoopBuffer, StoppedBufferIsStill) {
  LoopBuffer buffer;
  Make(buffer, 32000, 2000, 0);
  std::vector<uint8_t> out(5000, 1);
  PlayAll(buffer, out.data(), out.size());  // queues 1 and 2
  buffer.Stop();
  const int32_t cursor = buffer.Cursor();
  buffer.Play(out.data(), out.size());
  EXPECT_EQ(out, std::vector<uint8_t>(5000, 0));
  buffer.Record(out.data(), out.size());
  EXPECT_EQ(buffer.Cursor(), cursor);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(buffer.WaitNotification(5000), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(4));

  buffer.Start();
  EXPECT_EQ(buffer.PendingNotifications(), 0);
  buffer.Play(out.data(), 1000);
  EXPECT_EQ(Drain(buffer), std::vector<int>{3});
}

// A server that sets the device going late: a wait that times out before then goes
// on until the device has had the whole time; once it is going, waits are as asked.
// A notification from filling the buffer at the start does not count as going, and a
// device that never gets going still ends the wait.
TEST(LoopBuffer, WaitsAllowForADeviceThatStartsLate) {
  using std::chrono::milliseconds;
  using Clock = std::chrono::steady_clock;
  LoopBuffer buffer;
  Make(buffer, 32000, 2000, 0);
  std::vector<uint8_t> bytes(2500, 7);
  const auto serve = [&](milliseconds going, milliseconds firstBlock) {
    return std::thread([&, going, firstBlock] {
      std::this_thread::sleep_for(going);
      buffer.MarkGoing();
      std::this_thread::sleep_for(firstBlock - going);
      buffer.Record(bytes.data(), 2000);
    });
  };
  {
    SCOPED_TRACE("going 1.4 s after the start, after a block from the start's fill");
    buffer.Record(bytes.data(), 2500);  // the fill at the start reaches block 1
    EXPECT_EQ(buffer.WaitNotification(1000), 1);
    std::thread server = serve(milliseconds(1400), milliseconds(1400));
    const auto before = Clock::now();
    EXPECT_EQ(buffer.WaitNotification(1000), 2);
    EXPECT_GE(Clock::now() - before, milliseconds(1300));
    server.join();
    const auto after = Clock::now();
    EXPECT_EQ(buffer.WaitNotification(200), -1);
    EXPECT_LT(Clock::now() - after, milliseconds(1000)) << "the longer wait came again";
  }
  {
    SCOPED_TRACE("going 0.9 s after the start, its first block 0.4 s later");
    buffer.Stop();
    buffer.Start();
    std::thread server = serve(milliseconds(900), milliseconds(1300));
    EXPECT_EQ(buffer.WaitNotification(1000), 3);
    server.join();
  }
  {
    SCOPED_TRACE("never going");
    buffer.Stop();
    buffer.Start();
    const auto before = Clock::now();
    EXPECT_EQ(buffer.WaitNotification(100), -1);
    EXPECT_GE(Clock::now() - before, milliseconds(100 + LoopBuffer::kStartGraceMs - 50));
    EXPECT_LT(Clock::now() - before, milliseconds(100 + LoopBuffer::kStartGraceMs + 2000));
  }
}

// The queue hands out indices in order, drops new ones while it is full, and times out.
TEST(NotificationQueue, OrderOverflowAndTimeOut) {
  NotificationQueue queue;
  EXPECT_EQ(queue.Wait(0), -1);  // not open
  ASSERT_TRUE(queue.Open());
  for (int i = 0; i < 70; ++i) queue.Post(i);
  EXPECT_EQ(queue.Pending(), int32_t(NotificationQueue::kCapacity));
  for (int i = 0; i < int(NotificationQueue::kCapacity); ++i) ASSERT_EQ(queue.Wait(0), i);
  EXPECT_EQ(queue.Wait(0), -1);
  EXPECT_EQ(queue.Wait(30), -1);
  queue.Post(5);
  EXPECT_EQ(queue.Wait(30), 5);
}

// Wake ends a wait in progress on another thread at once, and every later wait
// until Reset.
TEST(NotificationQueue, WakeEndsAWaitInProgress) {
  NotificationQueue queue;
  ASSERT_TRUE(queue.Open());
  int32_t result = 0;
  const auto before = std::chrono::steady_clock::now();
  std::thread waiter([&] { result = queue.Wait(20000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  queue.Wake();
  waiter.join();
  EXPECT_EQ(result, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  queue.Post(3);
  EXPECT_EQ(queue.Wait(0), -1);
  queue.Reset();
  queue.Post(4);
  EXPECT_EQ(queue.Wait(0), 4);
}

// One producer thread and one consumer thread: every index arrives once, in order.
TEST(NotificationQueue, ProducerAndConsumerThreads) {
  NotificationQueue queue;
  ASSERT_TRUE(queue.Open());
  constexpr int kCount = 20000;
  std::thread producer([&] {
    for (int i = 0; i < kCount; ++i) {
      while (queue.Pending() >= int32_t(NotificationQueue::kCapacity)) std::this_thread::yield();
      queue.Post(i);
    }
  });
  int wrong = 0;
  for (int i = 0; i < kCount; ++i)
    if (queue.Wait(5000) != i) ++wrong;
  producer.join();
  EXPECT_EQ(wrong, 0);
}

namespace {

// A sound layer made of two LoopBuffers whose cursors a thread of the test moves, as
// the sound server would: a quarter block at a time, every 5 ms.
class LoopSound final : public SoundBackend {
 public:
  LoopBuffer playback;
  LoopBuffer capture;
  std::vector<uint8_t> played;  // what the "server" played, in order
  std::atomic<uint8_t> nextCaptured{1};

  bool Open(SoundStep step, const SoundSetup& s) override {
    setup_ = s;
    switch (step) {
      case SoundStep::kCreatePlaybackBuffer: return playback.Create(s.bufferBytes, s.silence);
      case SoundStep::kCreateCaptureBuffer: return capture.Create(s.bufferBytes, s.silence);
      case SoundStep::kPlaybackNotify: return playback.OpenNotification();
      case SoundStep::kCaptureNotify: return capture.OpenNotification();
      case SoundStep::kPlaybackPositions: return playback.SetPositions(s.blockSize);
      case SoundStep::kCapturePositions: return capture.SetPositions(s.blockSize);
      default: return true;
    }
  }
  SoundBuffer* Playback() override { return &playback; }
  SoundBuffer* Capture() override { return &capture; }
  void Start() override {
    playback.Start();
    capture.Start();
    run_.store(true, std::memory_order_release);
    server_ = std::thread([this] { Serve(); });
  }
  void Stop() override {
    run_.store(false, std::memory_order_release);
    if (server_.joinable()) server_.join();
    playback.Stop();
    capture.Stop();
  }

 private:
  // The microphone says the number of its block in every byte of it.
  void Serve() {
    const std::size_t piece = std::size_t(setup_.blockSize / 4);
    std::vector<uint8_t> in(piece), out(piece);
    int32_t recordedInBlock = 0;
    while (run_.load(std::memory_order_acquire)) {
      std::fill(in.begin(), in.end(), nextCaptured.load(std::memory_order_relaxed));
      capture.Record(in.data(), piece);
      recordedInBlock += int32_t(piece);
      if (recordedInBlock >= setup_.blockSize) {
        recordedInBlock = 0;
        nextCaptured.store(uint8_t(nextCaptured.load(std::memory_order_relaxed) % 250 + 1),
                           std::memory_order_relaxed);
      }
      const std::size_t given = playback.Play(out.data(), piece);
      played.insert(played.end(), out.begin(), out.begin() + std::ptrdiff_t(given));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  SoundSetup setup_;
  std::thread server_;
  std::atomic<bool> run_{false};
};

}  // namespace

// The whole device on two emulated buffers, with the pumps, a server thread and the
// test as the link: captured blocks reach SendRing whole and in order, and the
// blocks put into ReceiveRing are played whole and in order.
TEST(LoopDevice, BlocksFlowBothWaysInOrder) {
  settings = Settings{};
  settings.sampleRate = 8000;
  settings.sampleBits = 8;  // blockSize 1000: blocks of 4 pieces, one piece per 5 ms
  settings.bufferCount = 8;
  SetBlockSizeFromSettings();  // as LoadSettings does
  SendRing.Reset();
  ReceiveRing.Reset();
  killedNote.Take();

  auto backend = std::make_unique<LoopSound>();
  LoopSound* sound = backend.get();
  CSoundDevice device(std::move(backend));
  ASSERT_EQ(device.statusText, "");
  ASSERT_EQ(blockSize, 1000);

  std::vector<std::vector<uint8_t>> sent;
  uint8_t nextReceived = 1;
  device.Start();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < end) {
    while (!SendRing.IsEmpty()) {
      const uint8_t* slot = SendRing.Slot(sendIndex.load(std::memory_order_relaxed));
      sent.emplace_back(slot, slot + blockSize);
      SendRing.AdvanceRead();
    }
    while (!ReceiveRing.IsFull()) {
      std::memset(ReceiveRing.Slot(receiveIndex.load(std::memory_order_relaxed)), nextReceived,
                  std::size_t(blockSize));
      ReceiveRing.AdvanceWrite();
      nextReceived = uint8_t(nextReceived % 250 + 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  device.Stop();

  // Captured: every block but the first (partly recorded before the start) is one
  // block of the microphone, the numbers rising one by one.
  ASSERT_GE(sent.size(), 20u);
  for (std::size_t i = 1; i < sent.size(); ++i) {
    SCOPED_TRACE("sent block " + std::to_string(i));
    EXPECT_EQ(sent[i], std::vector<uint8_t>(std::size_t(blockSize), sent[i][0]));
    if (i > 1) {
      EXPECT_EQ(sent[i][0], sent[i - 1][0] % 250 + 1);
    }
  }
  // Played: after the silence of the start, whole blocks of the ring, in order.
  std::size_t at = 0;
  while (at < sound->played.size() && sound->played[at] == 128) ++at;
  ASSERT_LT(at, sound->played.size());
  ASSERT_EQ(at % std::size_t(blockSize), 0u);
  uint8_t expected = sound->played[at];
  int blocks = 0;
  for (; at + std::size_t(blockSize) <= sound->played.size(); at += std::size_t(blockSize)) {
    const std::vector<uint8_t> block(sound->played.begin() + long(at),
                                     sound->played.begin() + long(at) + blockSize);
    ASSERT_EQ(block, std::vector<uint8_t>(std::size_t(blockSize), expected)) << "played block " << blocks;
    expected = uint8_t(expected % 250 + 1);
    ++blocks;
  }
  EXPECT_GE(blocks, 20);
  settings = Settings{};
  SetBlockSizeFromSettings();
}
