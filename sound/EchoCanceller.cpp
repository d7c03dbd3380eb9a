#include "sound/EchoCanceller.h"

#include "sound/SpeexEcho.h"
#include "sound/WebrtcEcho.h"

bool EchoLibraryBuilt(EchoLibrary library) {
  return library == EchoLibrary::kSpeex || WebrtcEchoBuilt();
}

std::unique_ptr<EchoCanceller> MakeEchoCanceller(const EchoConfig& config) {
  return config.library == EchoLibrary::kWebrtc ? MakeWebrtcEcho(config) : MakeSpeexEcho(config);
}

const char* EchoLibraryName(EchoLibrary library) {
  return library == EchoLibrary::kWebrtc ? "webrtc" : "speex";
}
