// What may stand at the names of the two files, in a directory that other users can
// write to: the files are read and replaced only when they are regular files reached
// by the user's own links, and reading never blocks.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "settings/CallMemory.h"
#include "settings/Settings.h"
#include "settings/TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr uid_t kOtherUser = 65534;  // nobody

// One of the two files: how to write a valid image of it, load it, and save it.
struct FileKind {
  const char* name;
  std::string image;                 // a valid file, different from the factory state
  std::function<bool()> loadFinds;   // loads; true when the image above was read
  std::function<bool()> save;        // saves; the result of the save
};

std::string SettingsImage() {
  std::string s;
  for (uint32_t v : {6u, 16u, 7000u, 9091u, 8000u, 0u, 0u, 1u, 1u, 1u, 3u, 6u, 8u}) s += Le32(v);
  return s + "stored key";
}

std::vector<FileKind> Kinds() {
  return {
      {kSettingsFileName, SettingsImage(),
       [] {
         settings = Settings{};
         LoadSettings();
         const bool read = settings.port1 == 7000;
         settings = Settings{};
         return read;
       },
       [] {
         Settings values;
         values.port1 = 7100;
         return SaveSettings(values);
       }},
      {kCallMemoryFileName, Le32(0x0A000001) + std::string(8, '\0') + Le32(0),
       [] {
         const CallMemory m = LoadCallMemory();
         receiveGain = 1.0, volumeStep = 0;
         return m.found && m.address == 0x0A000001;
       },
       [] { return SaveCallMemory(0x0A000002); }},
  };
}

std::string ReadAll(const std::string& path) { return TempCwd::Read(path); }

// Runs `load` on a thread of its own; a load that has not finished after `limit` is
// stuck in an open of the FIFO at `fifo`, which is then opened for writing to free it.
bool LoadsWithoutBlocking(const std::function<bool()>& load, bool& found, const char* fifo) {
  auto done = std::async(std::launch::async, load);
  if (done.wait_for(20s) == std::future_status::ready) {
    found = done.get();
    return true;
  }
  // Its reader then reads the end of the file at once.
  const int w = ::open(fifo, O_WRONLY | O_NONBLOCK);
  if (w >= 0) ::close(w);
  done.wait();
  return false;
}

class FilePlace : public ::testing::Test {
 protected:
  void SetUp() override {
    // A shared directory, as /tmp is: anyone may add names, only owners remove them.
    ASSERT_EQ(::chmod(".", 01777), 0);
    receiveGain = 1.0, volumeStep = 0;
  }
  void TearDown() override { settings = Settings{}; }
  TempCwd cwd_;
};

// What stands at the file's name, made by `place`; what a load and a save do then.
struct Case {
  const char* what;
  bool needsRoot;
  std::function<bool(const FileKind&)> place;  // false: cannot be made here
  bool loadFinds;      // the load reads the image
  bool warns;          // the load says on stderr why it took the file as missing
  int saveError;       // 0: the save succeeds; else the save fails with this errno
  const char* saved;   // where a successful save's bytes land (nullptr: at the name)
};

bool MakeTarget(const FileKind& k) {
  TempCwd::Write("target", k.image);
  return true;
}

const Case kCases[] = {
    {"a regular file", false, [](const FileKind& k) { TempCwd::Write(k.name, k.image); return true; },
     true, false, 0, nullptr},
    {"nothing", false, [](const FileKind&) { return true; }, false, false, 0, nullptr},
    {"the user's own link", false,
     [](const FileKind& k) { return MakeTarget(k) && ::symlink("target", k.name) == 0; }, true, false, 0, "target"},
    {"another user's link", true,
     [](const FileKind& k) {
       return MakeTarget(k) && ::symlink("target", k.name) == 0 && ::lchown(k.name, kOtherUser, kOtherUser) == 0;
     },
     false, true, EACCES, nullptr},
    {"the user's own link to another user's link", true,
     [](const FileKind& k) {
       return MakeTarget(k) && ::symlink("target", "planted") == 0 &&
              ::lchown("planted", kOtherUser, kOtherUser) == 0 && ::symlink("planted", k.name) == 0;
     },
     false, true, EACCES, nullptr},
    {"a FIFO", false, [](const FileKind& k) { return ::mkfifo(k.name, 0600) == 0; }, false, true, EEXIST, nullptr},
    {"the user's own link to a FIFO", false,
     [](const FileKind& k) { return ::mkfifo("fifo", 0600) == 0 && ::symlink("fifo", k.name) == 0; }, false, true,
     EEXIST, nullptr},
    {"a directory", false, [](const FileKind& k) { return ::mkdir(k.name, 0700) == 0; }, false, true, EISDIR,
     nullptr},
    {"the user's own link to a device", true,
     [](const FileKind& k) {
       // A null device of the test's own, so that a save that replaced it would do no harm.
       return ::mknod("null", S_IFCHR | 0666, makedev(1, 3)) == 0 && ::symlink("null", k.name) == 0;
     },
     false, true, EEXIST, nullptr},
    {"a socket", false,
     [](const FileKind& k) {
       const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
       sockaddr_un addr{};
       addr.sun_family = AF_UNIX;
       std::strcpy(addr.sun_path, k.name);
       const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
       ::close(fd);
       return ok;
     },
     false, true, EEXIST, nullptr},
};

}  // namespace

TEST_F(FilePlace, LoadAndSaveOfWhateverStandsAtTheName) {
  for (const FileKind& kind : Kinds()) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(kind.name) + " is " + c.what);
      if (c.needsRoot && ::geteuid() != 0) {
        std::printf("skipped (needs root to make it): %s is %s\n", kind.name, c.what);
        continue;
      }
      for (const char* old : {kind.name, "target", "planted", "fifo", "null"}) fs::remove_all(old);
      fs::remove_all(std::string(kind.name) + ".new");
      ASSERT_TRUE(c.place(kind)) << std::strerror(errno);
      struct stat before {};
      ::lstat(kind.name, &before);

      testing::internal::CaptureStderr();
      bool found = false;
      const bool finished = LoadsWithoutBlocking(kind.loadFinds, found, kind.name);
      const std::string said = testing::internal::GetCapturedStderr();
      EXPECT_TRUE(finished) << "the load blocked";
      if (!finished) continue;
      EXPECT_EQ(found, c.loadFinds);
      if (c.warns) {
        EXPECT_NE(said.find(std::string("fyx: ") + kind.name), std::string::npos) << said;
      } else {
        EXPECT_EQ(said, "");
      }

      const std::string targetBefore = fs::exists("target") ? ReadAll("target") : "";
      errno = 0;
      const bool saved = kind.save();
      const int error = errno;
      if (c.saveError == 0) {
        EXPECT_TRUE(saved) << std::strerror(error);
        const std::string bytes = ReadAll(c.saved != nullptr ? c.saved : kind.name);
        EXPECT_NE(bytes, kind.image);
        EXPECT_EQ(bytes.size(), kind.name == std::string(kSettingsFileName) ? 52u + 11u : 16u);
        if (c.saved != nullptr) {
          EXPECT_TRUE(fs::is_symlink(kind.name)) << "the link stays a link";
        }
      } else {
        EXPECT_FALSE(saved);
        EXPECT_EQ(error, c.saveError) << std::strerror(error);
        struct stat after {};
        ASSERT_EQ(::lstat(kind.name, &after), 0) << "what stood at the name is gone";
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (fs::exists("target")) {
          EXPECT_EQ(ReadAll("target"), targetBefore) << "written through a link";
        }
        struct stat null {};
        if (::lstat("null", &null) == 0) {
          EXPECT_TRUE(S_ISCHR(null.st_mode)) << "the device was replaced";
        }
      }
      std::error_code ignored;
      EXPECT_FALSE(fs::exists(std::string(kind.name) + ".new", ignored));
    }
  }
}

// A file its user cannot read is taken as missing, with the reason on stderr; a save
// still replaces it. Run as another user, since root reads anything.
TEST_F(FilePlace, UnreadableFileIsTakenAsMissing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the check as another user";
  for (const FileKind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    TempCwd::Write(kind.name, kind.image);
    ASSERT_EQ(::chown(kind.name, kOtherUser, kOtherUser), 0);
    ASSERT_EQ(::chmod(kind.name, 0), 0);
    const std::string errPath = "stderr-" + std::string(kind.name);
    const pid_t child = ::fork();
    if (child == 0) {
      const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      ::dup2(err, 2);
      if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(10);
      if (kind.loadFinds()) ::_exit(11);
      if (!kind.save()) ::_exit(12);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no other user, 11: the load read it, 12: the save failed";
    EXPECT_NE(ReadAll(errPath).find(std::string("fyx: ") + kind.name + ": Permission denied"), std::string::npos)
        << ReadAll(errPath);
    struct stat st {};
    ASSERT_EQ(::stat(kind.name, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, kOtherUser);
  }
}

// Under a umask that takes nothing away, both files are still created for their
// owner alone: whoever could change the call-memory file would choose the address
// that the next CONNECT dials.
TEST_F(FilePlace, NewFilesAreOwnerOnlyWhateverTheUmask) {
  const mode_t old = ::umask(0);
  const bool savedMemory = SaveCallMemory(0x0A000001);
  const bool savedSettings = SaveSettings(Settings{});
  ::umask(old);
  ASSERT_TRUE(savedMemory && savedSettings);
  for (const char* name : {kCallMemoryFileName, kSettingsFileName}) {
    struct stat st {};
    ASSERT_EQ(::stat(name, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
  }
}
