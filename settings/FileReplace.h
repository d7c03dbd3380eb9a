#pragma once
// Writing a small file so that it is either wholly replaced or left as it was.

#include <sys/types.h>

#include <string_view>

// Writes `bytes` to a new file beside `name` (named `name` + ".new", created with
// `mode` less the umask), flushes it to the disk and renames it over `name`. When
// `name` is a symbolic link of the user's own, its target is the one replaced (see
// ResolveOwnLinks); a link of anyone else is refused with EACCES and nothing is
// written. Only a regular file is replaced: a directory in its place fails with
// EISDIR, a FIFO, device or socket with EEXIST. On any failure the old file stays as
// it was, the new one is removed, errno tells why, and the result is false.
bool ReplaceFile(const char* name, std::string_view bytes, mode_t mode);

// Whether ReplaceFile would take `name` on: the file it would replace, in `target`,
// is reached through the user's own links only and is a regular file or missing.
// False with errno as ReplaceFile would leave it (EACCES, EISDIR, EEXIST). Writes
// nothing.
bool Replaceable(const char* name, std::string& target);
