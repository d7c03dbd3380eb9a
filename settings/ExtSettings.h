#pragma once
// The extended settings: the options beyond the classic ones, each off by default,
// kept in the INI file "fyx_ext.ini" beside the two binary files. Every key below is
// part of that file's format.
//
// The record is plain data; reading and writing the file belongs to the window side.

#include <cstdint>
#include <string>
#include <vector>

#include "settings/RecentCalls.h"

inline constexpr const char* kExtSettingsFileName = "fyx_ext.ini";

// [echo] mode: off, server (the sound server's echo canceller), builtin (FYX's own).
enum class EchoMode { kOff, kServer, kBuiltin };

// [calls] answer=all|ring|allowlist: how an incoming call is met. all answers every
// caller at once (the classic way); ring answers the allow list at once and rings for
// anyone else; allowlist answers the allow list and turns everyone else away.
enum class AnswerMode { kAll, kRing, kAllowList };

// [ui] language=ja|en: the language of the windows. Japanese is the program's own;
// English comes from the translation built with the program.
enum class UiLanguage { kJapanese, kEnglish };

struct ExtSettings {
  // [playback] lowLatency: play each received block as soon as it has arrived, with
  // an adaptive margin and drift correction, instead of on the ⅛ s notifications.
  // Taken at the start of each call.
  bool lowLatency = false;
  // [echo] mode=off|server|builtin: which echo canceller works on the microphone.
  EchoMode echoMode = EchoMode::kOff;
  // [echo] noiseSuppression=true|false: the built-in canceller also suppresses noise.
  bool noiseSuppression = false;
  // [devices] input= and output=: the sound server's name of the microphone and the
  // speaker to use; empty for the server's default.
  std::string inputDevice;
  std::string outputDevice;
  // [privacy] privateCall=true|false: private calls (docs/privacy.md): each
  // connection starts with a handshake on the private key, made from the user key,
  // and carries authenticated, sealed blocks. Both sides must have it on, with the
  // same user key. Taken by each link as it starts to listen.
  bool privateCall = false;
  // [calls] recent=: the last addresses called or answered, newest first, for the
  // call window's menu. Kept up to date by the call window, which saves the file
  // whenever the list changes.
  RecentCalls recentCalls;
  // [calls] answer= and allow=: how incoming calls are met, and the allow list, IPv4
  // addresses in network byte order, in the order the user gave them, each once.
  // Local: the other side need not match.
  AnswerMode answerMode = AnswerMode::kAll;
  std::vector<uint32_t> allowList;
  // [ui] language=ja|en: the windows' language, Japanese by default. Taken at start-up,
  // before the first window opens: a change shows at the next start. Local.
  UiLanguage language = UiLanguage::kJapanese;
};

// The values in force. Written by the user-interface thread only (at start-up and
// when the extended settings dialog is accepted), and read there too: the sound
// device takes what it needs when a call starts.
extern ExtSettings extSettings;
