#pragma once
// A fixture for tests of the sound device on the simulated sound layer: factory
// settings with 16 ring slots, empty rings, no notes, the microphone not muted, and the device made and
// started on demand.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "link/BlockRing.h"
#include "settings/Settings.h"
#include "settings/StreamFormat.h"
#include "sound/CSoundDevice.h"
#include "sound/SimulatedSound.h"
#include "sound/SoundState.h"
#include "sound/VoicePath.h"

class SimulatedDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = Settings{};
    settings.bufferCount = 16;
    SetBlockSizeFromSettings();
    ResetShared();
  }
  void TearDown() override {
    device_.reset();
    settings = Settings{};
    SetBlockSizeFromSettings();
    ResetShared();
  }
  static void ResetShared() {
    SendRing.Reset();
    ReceiveRing.Reset();
    killedNote.Take();
    audioRunning.store(0, std::memory_order_release);
    microphoneMuted.store(0, std::memory_order_release);
  }

  // Makes the device on a new simulated layer for the settings as the test left
  // them (the block size follows them, as loading the settings makes it).
  CSoundDevice& MakeDevice(VoicePath path = {}) {
    SetBlockSizeFromSettings();
    auto sim = std::make_unique<SimulatedSound>();
    sim_ = sim.get();
    device_ = std::make_unique<CSoundDevice>(std::move(sim), std::move(path));
    return *device_;
  }
  // Starts the device and returns once both pumps wait for their first notification.
  void Start() {
    device_->Start();
    ASSERT_TRUE(sim_->playback.AwaitWaiting());
    ASSERT_TRUE(sim_->capture.AwaitWaiting());
  }
  // The receiving side: one block of `value` into ReceiveRing.
  static void Receive(uint8_t value) {
    std::memset(ReceiveRing.Slot(receiveIndex.load(std::memory_order_relaxed)), value,
                std::size_t(blockSize));
    ReceiveRing.AdvanceWrite();
  }

  SimulatedSound* sim_ = nullptr;
  std::unique_ptr<CSoundDevice> device_;
};
