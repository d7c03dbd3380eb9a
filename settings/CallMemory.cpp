#include "settings/CallMemory.h"

#include <unistd.h>

#include <cmath>
#include <cstring>

#include "settings/FileReplace.h"
#include "settings/LittleEndian.h"
#include "settings/OwnFile.h"
#include "settings/VolumeStep.h"

std::atomic<double> receiveGain{1.0};
int32_t volumeStep = 0;

CallMemory LoadCallMemory() {
  CallMemory result;
  // Never blocks: this runs on the window's thread.
  const int fd = OpenFileForReading(kCallMemoryFileName, /*ownLinksOnly=*/true);
  if (fd < 0) return result;
  result.found = true;
  unsigned char image[16] = {};
  const std::size_t size = ReadUpTo(fd, image, sizeof image);
  ::close(fd);
  if (size >= 4) result.address = ReadLe32(image);
  double gain = receiveGain.load(std::memory_order_relaxed);
  if (size >= 12) {
    uint64_t bits = uint64_t(ReadLe32(image + 4)) | uint64_t(ReadLe32(image + 8)) << 32;
    std::memcpy(&gain, &bits, sizeof gain);
  }
  if (size >= 16) volumeStep = int32_t(ReadLe32(image + 12));
  // A damaged file must not put a position off the slider, or a gain that is no
  // number or beyond the slider's range, into the receive path.
  if (volumeStep < kMinVolumeStep || volumeStep > kMaxVolumeStep) {
    volumeStep = 0;
    gain = 1.0;
  } else if (!(gain >= 0.0 && gain <= 16.0)) {
    gain = GainForStep(volumeStep);
  }
  receiveGain.store(gain, std::memory_order_relaxed);
  return result;
}

bool SaveCallMemory(uint32_t packedAddress) {
  std::string image;
  AppendLe(image, packedAddress, 4);
  uint64_t bits;
  const double gain = receiveGain.load(std::memory_order_relaxed);
  std::memcpy(&bits, &gain, sizeof bits);
  AppendLe(image, bits, 8);
  AppendLe(image, uint32_t(volumeStep), 4);
  // Owner-only, like the settings file: whoever can change it chooses the address
  // that the next CONNECT dials.
  return ReplaceFile(kCallMemoryFileName, image, 0600);
}
