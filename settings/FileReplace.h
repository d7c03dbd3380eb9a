#pragma once
// Writing a small file so that it is either wholly replaced or left as it was.

#include <sys/types.h>

#include <string>

// Writes `bytes` to a new file beside `name` (named `name` + ".new", created with
// `mode` less the umask), flushes it to the disk and renames it over `name`; when
// `name` is a symbolic link, its target is the one replaced. On any failure the old
// file stays as it was, the new one is removed, errno tells why, and the result is
// false.
bool ReplaceFile(const char* name, const std::string& bytes, mode_t mode);
