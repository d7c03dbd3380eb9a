#include "platform/RuntimeDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// A directory at `path` (followed only as `flags` allow) that is the user's alone.
int OpenPrivateDir(const std::string& path, int flags) {
  if (path.empty() || path.front() != '/') return -1;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

RuntimeDirPlaces DefaultRuntimeDirPlaces() {
  RuntimeDirPlaces places;
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR")) places.runtimeDir = dir;
  const std::string uid = std::to_string(::geteuid());
  places.systemDir = "/run/user/" + uid;
  const char* temp = std::getenv("TMPDIR");
  places.tempParent = temp != nullptr && temp[0] == '/' ? temp : "/tmp";
  return places;
}

int OpenRuntimeDir(const RuntimeDirPlaces& places, std::string& path) {
  for (const std::string* dir : {&places.runtimeDir, &places.systemDir}) {
    const int fd = OpenPrivateDir(*dir, 0);
    if (fd >= 0) {
      path = *dir;
      return fd;
    }
  }
  if (places.tempParent.empty()) return -1;
  // A shared directory: the name may have been taken first by someone else, whose
  // directory (or link) then fails the checks and is left alone.
  const std::string own = places.tempParent + "/fyx-" + std::to_string(::geteuid());
  ::mkdir(own.c_str(), 0700);
  const int fd = OpenPrivateDir(own, O_NOFOLLOW);
  if (fd >= 0) path = own;
  return fd;
}
