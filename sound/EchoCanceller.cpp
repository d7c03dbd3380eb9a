#include "sound/EchoCanceller.h"

#include "sound/SpeexEcho.h"
#include "sound/WebrtcEcho.h"

bool EchoLibraryBuilt(EchoLibrary library) {
  return library == EchoLibrary::kSpeex || WebrtcEchoBuilt();
}

std::unique_ptr<EchoCanceller> MakeEchoCanceller(const EchoSpec& spec) {
  return spec.library == EchoLibrary::kWebrtc ? MakeWebrtcEcho(spec) : MakeSpeexEcho(spec);
}

const char* EchoLibraryName(EchoLibrary library) {
  return library == EchoLibrary::kWebrtc ? "webrtc" : "speex";
}
