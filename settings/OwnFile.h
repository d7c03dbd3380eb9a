#pragma once
// Reaching the program's files by their names without being led astray: symbolic
// links are followed only when they belong to the user running the program (as the
// kernel's protected-symlinks rule has it for shared directories), and only regular
// files are read or replaced. A FIFO, a directory, a device or a socket in a file's
// place is never opened in a way that could block.

#include <cstddef>
#include <string>

// Sets `path` to where the file `name` really is: `name` itself, or the end of its
// chain of symbolic links, each resolved against the directory of the link. That
// end may not exist. Returns false, with errno EACCES, when a link on the way
// belongs to another user (root's included), and with errno from readlink or ELOOP
// when the chain cannot be followed. Does not block.
bool ResolveOwnLinks(const char* name, std::string& path);

// Opens the file `name` for reading. `ownLinksOnly` applies the rule above to links
// at the name; without it any link is followed (for installed files). Returns the
// descriptor, or -1 when the file is to be taken as missing: when it is absent
// (silently), or, with one line on stderr naming the file and the reason, when it
// is reached by another user's link, is not a regular file or cannot be opened.
// Never blocks.
int OpenFileForReading(const char* name, bool ownLinksOnly);

// Reads from `fd` into `buffer` until `size` bytes are in or the file ends; a read
// error ends it too. Returns the number of bytes read.
std::size_t ReadUpTo(int fd, void* buffer, std::size_t size);
