#pragma once
// The extended settings file "fyx_ext.ini" in the current directory: an INI file
// (QSettings' INI format) with one key per option of the extended settings,
//
//   [calls]
//   allow=
//   answer=all
//
//   [devices]
//   input=
//   output=
//
//   [echo]
//   mode=off
//   noiseSuppression=false
//
//   [playback]
//   lowLatency=false
//
//   [privacy]
//   privateCall=false
//
//   [calls]
//   recent=10.0.0.2, 10.0.0.7
//
//   [ui]
//   language=ja
//
// A missing file or key means the option's default, silently, as for a user who
// never opened the extended settings dialog. The file is reached as the two binary
// files are (see settings/OwnFile.h): a link is followed only when it is the user's
// own, only a regular file is read, and nothing blocks. A save writes the whole file
// anew and replaces the old one in one step (settings/FileReplace.h), keeping every
// section and key of the old file that FYX does not know; its comments and the order
// of its lines are not kept.
//
// QSettings only reads and writes the INI text, in a private temporary directory:
// its own saving would follow any link at the name and its reading would open a FIFO.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "link/Note.h"
#include "settings/ExtSettings.h"

// One key of the file: its QSettings name ("section/key") and the member of the record
// it holds, of one of six kinds:
//   on/off (bool)   written true or false; a reader takes true, false (in any case of
//                   letters), 1 and 0, the texts on whose meaning QVariant's conversion
//                   to bool and a person editing the file agree;
//   echo mode       written as its name in kEchoModeNames; read in any case of letters;
//   answer mode     the same with kAnswerModeNames;
//   allow list      IPv4 addresses (settings/AllowList.h) written comma-separated, a
//                   blank after each comma; read with or without blanks or quotes; an
//                   item that is not such an address makes the whole value invalid;
//   text            any text, empty included, read back exactly as it was written
//                   (QSettings quotes and escapes what needs it); a value a person wrote
//                   with unquoted commas is the text with its commas (the blanks around
//                   them dropped, as QSettings reads a list).
//   address list    IPv4 addresses separated by commas (settings/RecentCalls.h),
//                   written unquoted with ", " between them; a value with entries
//                   that are no address, repeated or too many is damaged: the rest
//                   are kept.
//   language        written as its name in kUiLanguageNames (ja, en); read in any
//                   case of letters.
// Any other value is invalid. A new key is one more row in kExtSettingKeys.
using ExtSettingOption =
    std::variant<bool ExtSettings::*, EchoMode ExtSettings::*, std::string ExtSettings::*,
                 RecentCalls ExtSettings::*, AnswerMode ExtSettings::*, std::vector<uint32_t> ExtSettings::*,
                 UiLanguage ExtSettings::*>;
struct ExtSettingKey {
  const char* name;
  ExtSettingOption option;
};
inline constexpr ExtSettingKey kExtSettingKeys[] = {
    {"playback/lowLatency", &ExtSettings::lowLatency},
    {"echo/mode", &ExtSettings::echoMode},
    {"echo/noiseSuppression", &ExtSettings::noiseSuppression},
    {"devices/input", &ExtSettings::inputDevice},
    {"devices/output", &ExtSettings::outputDevice},
    {"privacy/privateCall", &ExtSettings::privateCall},
    {"calls/recent", &ExtSettings::recentCalls},
    {"calls/answer", &ExtSettings::answerMode},
    {"calls/allow", &ExtSettings::allowList},
    {"ui/language", &ExtSettings::language},
};

// A value of one of the file's named kinds and its name there.
template <class Value>
struct ValueName {
  Value value;
  const char* text;
};

// The names of the echo modes in the file ([echo] mode=).
inline constexpr ValueName<EchoMode> kEchoModeNames[] = {
    {EchoMode::kOff, "off"},
    {EchoMode::kServer, "server"},
    {EchoMode::kBuiltin, "builtin"},
};

// The names of the answer modes in the file ([calls] answer=).
inline constexpr ValueName<AnswerMode> kAnswerModeNames[] = {
    {AnswerMode::kAll, "all"},
    {AnswerMode::kRing, "ring"},
    {AnswerMode::kAllowList, "allowlist"},
};

// The names of the windows' languages in the file ([ui] language=).
inline constexpr ValueName<UiLanguage> kUiLanguageNames[] = {
    {UiLanguage::kJapanese, "ja"},
    {UiLanguage::kEnglish, "en"},
};

// The status box's note, at start-up, when the file was there but not all of it could
// be used.
inline constexpr const char* kExtSettingsIncompleteNote =
    "fyx_ext.ini could not be read in full; the extended settings it lacks are at their defaults.\r\n";

struct ExtSettingsRead {
  ExtSettings values;     // what the file holds, defaults for the rest
  bool complete = true;   // false: the file was there but could not be used in full
};

// Reads the file `name`. Missing (also a link of the user's own that leads nowhere):
// the defaults, complete. Incomplete, with the defaults for what could not be read:
// reached by another user's link, not a regular file, unreadable, larger than 1 MiB
// (each also said on stderr, as for the binary files), not valid INI text (QSettings'
// FormatError: what it could read of the rest is kept), or a key of ours with an
// invalid value. An answer mode that cannot be read rings for every caller
// (AnswerMode::kRing), not the default: whoever wrote it meant to choose who may call.
// Never blocks, never fails otherwise. Any thread with no other use of
// the file; the user-interface thread in the program.
ExtSettingsRead ReadExtSettingsFile(const char* name = kExtSettingsFileName);

// Writes `values` into the file `name`, a new file readable by everyone (0644 less the
// umask): the old file's other sections and keys and these keys with the values given.
// On failure the old file stays as it was and errno tells why: EACCES for another
// user's link at the name, EISDIR or EEXIST for a directory or other non-regular file,
// the error of the write or rename, or EIO when QSettings could not write the text.
bool WriteExtSettingsFile(const ExtSettings& values, const char* name = kExtSettingsFileName);

// As WriteExtSettingsFile, but of our keys only `key` (one of kExtSettingKeys' names)
// takes its value from `values`; every other line of the old file stays as it was, also
// a value FYX could not read. For what FYX saves by itself (the recent calls, a host
// added to the allow list), so that it never puts a default over what the user wrote.
bool WriteExtSettingKey(const ExtSettings& values, const char* key,
                        const char* name = kExtSettingsFileName);

// At start-up, with the other settings: fills extSettings from "fyx_ext.ini" and, when
// the file could not be read in full, sets extSettingsNote to kExtSettingsIncompleteNote.
// Returns whether it was complete. User-interface thread, before the call window opens.
bool LoadExtSettings();

// The note of the load, shown once in the status box when the call window opens.
extern Note extSettingsNote;
