#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The lock file's name in the runtime directory: one per network namespace, since
// copies in different namespaces are different hosts to their peers.
std::string LockName() {
  struct stat st {};
  if (::stat("/proc/self/ns/net", &st) == 0) return "fyx-instance.net" + std::to_string(st.st_ino) + ".lock";
  return "fyx-instance.lock";
}

// A write lock on the whole file, owned by the open file description (not the
// process), so that two descriptions in one process conflict too.
struct flock WholeFile() {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

}  // namespace

SingleInstance::SingleInstance() : SingleInstance(DefaultRuntimeDirPlaces()) {}

SingleInstance::SingleInstance(const RuntimeDirPlaces& places) {
  std::string dirPath;
  const int dir = OpenRuntimeDir(places, dirPath);
  if (dir < 0) {
    problem_ = "no private runtime directory (XDG_RUNTIME_DIR, " + places.systemDir + " and " + places.tempParent +
               "/fyx-" + std::to_string(::geteuid()) + " are missing, another user's or open to others)";
    return;
  }
  const std::string name = LockName();
  lockPath_ = dirPath + "/" + name;
  const int fd =
      ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  const int openError = errno;
  ::close(dir);
  if (fd < 0) {
    problem_ = "cannot open " + lockPath_ + ": " + std::strerror(openError);
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    problem_ = lockPath_ + " is not a regular file";
    ::close(fd);
    return;
  }
  struct flock lock = WholeFile();
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno == EAGAIN || errno == EACCES) {
      heldElsewhere_ = true;
    } else {
      problem_ = "cannot lock " + lockPath_ + ": " + std::strerror(errno);
    }
    ::close(fd);
    return;
  }
  fd_ = fd;
}

SingleInstance::~SingleInstance() {
  if (fd_ >= 0) ::close(fd_);
}

bool SingleInstanceHeld(const RuntimeDirPlaces& places) {
  std::string dirPath;
  const int dir = OpenRuntimeDir(places, dirPath);
  if (dir < 0) return false;
  const int fd = ::openat(dir, LockName().c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  ::close(dir);
  if (fd < 0) return false;
  struct flock lock = WholeFile();
  const bool held = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  return held;
}
