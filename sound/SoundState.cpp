#include "sound/SoundState.h"

std::atomic<int32_t> audioRunning{0};
Note killedNote;
Note serverEchoNote;
TextNote outputDeviceNote;
TextNote inputDeviceNote;
PlayoutFigures playoutFigures;
LevelFigure sentSoundLevel;
std::atomic<int32_t> microphoneMuted{0};
std::atomic<uint32_t> unansweredCaller{0};
