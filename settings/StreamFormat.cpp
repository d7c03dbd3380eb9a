#include "settings/StreamFormat.h"

#include "settings/Settings.h"

constinit int32_t blockSize = BlockSizeFor(8000, 16);  // the factory rate and width

void SetBlockSizeFromSettings() { blockSize = BlockSizeFor(settings.sampleRate, settings.sampleBits); }
