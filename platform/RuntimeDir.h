#pragma once
// The user's private runtime directory: a directory that belongs to the user running
// the program and that nobody else may enter (mode 0700 or stricter), for things no
// other user must be able to take or plant, such as the single-instance lock.

#include <string>

// Where to look, in this order. Empty entries are passed over.
struct RuntimeDirPlaces {
  std::string runtimeDir;   // $XDG_RUNTIME_DIR, as the session set it
  std::string systemDir;    // /run/user/<uid>, which the system makes for a session
  std::string tempParent;   // $TMPDIR or /tmp: fyx-<uid> is made there when needed
};

// The places for the user running the program, from its environment.
RuntimeDirPlaces DefaultRuntimeDirPlaces();

// Opens the first of `places` that is an absolute path to a directory owned by the
// effective user with no access for group or others: the runtime directory, then
// the system's directory for the user, then <tempParent>/fyx-<uid>, which is made
// 0700 when missing and never followed when it is a link. A directory in any of
// these places that another user made or can enter is passed over. Returns the
// directory's descriptor (close-on-exec) and sets `path`, or -1 when none is usable.
int OpenRuntimeDir(const RuntimeDirPlaces& places, std::string& path);
