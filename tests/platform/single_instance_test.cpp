// The single-instance guard and the private runtime directory it lives in: one
// guard per user that no other user can take, released when its process dies.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "platform/RuntimeDir.h"
#include "platform/SingleInstance.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kOtherUser = 65534;  // nobody

// A shared directory, as /tmp is, holding the places of the runtime directory.
class Places : public ::testing::Test {
 public:  // the cases of a table make their places through a reference
  void SetUp() override {
    char tmpl[] = "/tmp/fyx-runtime-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    ASSERT_EQ(::chmod(root_.c_str(), 01777), 0);
    places_ = {root_ + "/runtime", root_ + "/system", root_};
    fallback_ = root_ + "/fyx-" + std::to_string(::geteuid());
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string Chosen() const {
    std::string path;
    const int fd = OpenRuntimeDir(places_, path);
    if (fd < 0) return "none";
    ::close(fd);
    return path;
  }

  std::string root_, fallback_;
  RuntimeDirPlaces places_;
};

bool MakeDir(const std::string& path, mode_t mode, uid_t owner) {
  return ::mkdir(path.c_str(), 0700) == 0 && ::chmod(path.c_str(), mode) == 0 &&
         ::chown(path.c_str(), owner, owner) == 0;
}

// Runs `body` in a child process as another user; its exit code.
int AsOtherUser(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// Which place is taken, for what stands in the places.
TEST_F(Places, TheFirstDirectoryThatIsTheUsersAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make directories of another user";
  const uid_t me = ::geteuid();
  struct Case {
    const char* what;
    std::function<bool(Places&)> make;
    const char* chosen;  // "runtime", "system", "fallback" or "none"
  };
  const Case cases[] = {
      {"the session's directory", [&](Places& p) { return MakeDir(p.places_.runtimeDir, 0700, me); }, "runtime"},
      {"the session's directory, open to others, and the system's",
       [&](Places& p) { return MakeDir(p.places_.runtimeDir, 0711, me) && MakeDir(p.places_.systemDir, 0700, me); },
       "system"},
      {"the session's directory of another user (after su)",
       [&](Places& p) { return MakeDir(p.places_.runtimeDir, 0700, kOtherUser); }, "fallback"},
      {"the session's directory as a relative path",
       [&](Places& p) {
         p.places_.runtimeDir = "runtime";
         return true;
       },
       "fallback"},
      {"a file as the session's directory",
       [&](Places& p) { return std::ofstream(p.places_.runtimeDir).good(); }, "fallback"},
      {"nothing: the fallback is made", [](Places&) { return true; }, "fallback"},
      {"the fallback's name taken by another user", [&](Places& p) { return MakeDir(p.fallback_, 0700, kOtherUser); },
       "none"},
      {"the fallback's name taken by another user's link to the user's own directory",
       [&](Places& p) {
         return MakeDir(p.root_ + "/mine", 0700, me) && ::symlink("mine", p.fallback_.c_str()) == 0 &&
                ::lchown(p.fallback_.c_str(), kOtherUser, kOtherUser) == 0;
       },
       "none"},
      {"the fallback open to others", [&](Places& p) { return MakeDir(p.fallback_, 0755, me); }, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    ASSERT_TRUE(c.make(*this)) << std::strerror(errno);
    const std::string want = c.chosen == std::string("runtime")  ? places_.runtimeDir
                             : c.chosen == std::string("system") ? places_.systemDir
                             : c.chosen == std::string("fallback") ? fallback_
                                                                   : "none";
    EXPECT_EQ(Chosen(), want);
    if (want == fallback_) {
      struct stat st {};
      ASSERT_EQ(::lstat(fallback_.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      EXPECT_EQ(st.st_uid, me);
    }
  }
}

TEST_F(Places, ASecondGuardOfTheUserFindsTheFirst) {
  std::optional<SingleInstance> first(std::in_place, places_);
  ASSERT_TRUE(first->Acquired()) << first->Problem();
  EXPECT_TRUE(SingleInstanceHeld(places_));
  {
    const SingleInstance second(places_);
    EXPECT_FALSE(second.Acquired());
    EXPECT_TRUE(second.HeldElsewhere());
    EXPECT_EQ(second.LockPath(), first->LockPath());
  }
  EXPECT_TRUE(first->Acquired()) << "the second copy must not disturb the first";
  EXPECT_TRUE(SingleInstanceHeld(places_));
  first.reset();
  EXPECT_FALSE(SingleInstanceHeld(places_)) << "looking takes nothing, and the guard went with its holder";
  const SingleInstance next(places_);
  EXPECT_TRUE(next.Acquired()) << next.Problem();
}

TEST_F(Places, TheLockIsInThePrivateDirectoryAndOwnerOnly) {
  ASSERT_TRUE(fs::create_directory(places_.runtimeDir));
  fs::permissions(places_.runtimeDir, fs::perms::owner_all);
  const SingleInstance guard(places_);
  ASSERT_TRUE(guard.Acquired()) << guard.Problem();
  EXPECT_EQ(fs::path(guard.LockPath()).parent_path(), places_.runtimeDir);
  struct stat st {};
  ASSERT_EQ(::lstat(guard.LockPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);
}

// Whatever another user does, this user's guard works: the other user's copy gets a
// guard of its own, and a place the other user spoiled only costs the guard, never
// the start (the guard then reports why, and is neither held nor taken).
TEST_F(Places, AnotherUserCannotTakeOrBlockTheGuard) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_TRUE(MakeDir(places_.runtimeDir, 0700, ::geteuid()));
  const SingleInstance mine(places_);
  ASSERT_TRUE(mine.Acquired()) << mine.Problem();
  // With the same environment, the other user ends up in a directory of its own.
  EXPECT_EQ(AsOtherUser([&] {
              const SingleInstance theirs(places_);
              if (!theirs.Acquired()) return 1;
              return theirs.LockPath() == mine.LockPath() ? 2 : 0;
            }),
            0);

  // Without a session directory, the fallback's name taken first by the other user.
  places_.runtimeDir.clear();
  ASSERT_TRUE(MakeDir(fallback_, 0700, kOtherUser));
  const SingleInstance spoiled(places_);
  EXPECT_FALSE(spoiled.Acquired());
  EXPECT_FALSE(spoiled.HeldElsewhere());
  EXPECT_NE(spoiled.Problem(), "");
}

// The kernel gives the guard back when its holder is killed.
TEST_F(Places, TheGuardGoesWithAKilledProcess) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const SingleInstance guard(places_);
    const char c = guard.Acquired() ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_TRUE(SingleInstance(places_).HeldElsewhere());
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
  const SingleInstance after(places_);
  EXPECT_TRUE(after.Acquired()) << after.Problem();
  ::close(ready[0]);
  ::close(ready[1]);
}
