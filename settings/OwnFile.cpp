#include "settings/OwnFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// As many links as the kernel itself follows in one path.
constexpr int kMaxLinks = 40;

void SayTakenAsMissing(const char* name, const char* reason) {
  std::fprintf(stderr, "fyx: %s: %s; taken as missing\n", name, reason);
}

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory, not a regular file";
  if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
  if (S_ISSOCK(mode)) return "a socket, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
  return "not a regular file";
}

}  // namespace

bool ResolveOwnLinks(const char* name, std::string& path) {
  path = name;
  const uid_t me = ::geteuid();
  for (int links = 0;; ++links) {
    struct stat st {};
    // Anything but a link ends the chain; so does nothing at all (a file yet to be
    // made, or a path the caller's own open or rename will report on).
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    if (st.st_uid != me) {
      errno = EACCES;
      return false;
    }
    if (links == kMaxLinks) {
      errno = ELOOP;
      return false;
    }
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n < 0) return false;
    if (std::size_t(n) == sizeof target) {
      errno = ENAMETOOLONG;
      return false;
    }
    const std::string_view text(target, std::size_t(n));
    if (text.front() == '/') {
      path.assign(text);
    } else {
      const std::size_t slash = path.rfind('/');
      path.erase(slash == std::string::npos ? 0 : slash + 1);
      path.append(text);
    }
  }
}

int OpenFileForReading(const char* name, bool ownLinksOnly) {
  std::string path = name;
  if (ownLinksOnly && !ResolveOwnLinks(name, path)) {
    SayTakenAsMissing(name, errno == EACCES ? "a link of another user, not followed" : std::strerror(errno));
    return -1;
  }
  // Not opened at all unless it is a regular file: opening a FIFO or a device can
  // block or do things. The descriptor is checked again, for a swap in between.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) SayTakenAsMissing(name, std::strerror(errno));
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    SayTakenAsMissing(name, KindOf(st.st_mode));
    return -1;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (ownLinksOnly ? O_NOFOLLOW : 0));
  if (fd < 0) {
    if (errno != ENOENT) SayTakenAsMissing(name, std::strerror(errno));
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    SayTakenAsMissing(name, KindOf(st.st_mode));
    ::close(fd);
    return -1;
  }
  return fd;
}

std::size_t ReadUpTo(int fd, void* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, static_cast<char*>(buffer) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += std::size_t(n);
  }
  return done;
}
