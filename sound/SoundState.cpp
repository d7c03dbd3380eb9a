#include "sound/SoundState.h"

std::atomic<int32_t> audioRunning{0};
Note killedNote;
Note serverEchoNote;
PlayoutFigures playoutFigures;
LevelFigure sentSoundLevel;
std::atomic<int32_t> microphoneMuted{0};
