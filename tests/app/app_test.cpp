// The start-up of the real fyx executable: single instance per user and host, the
// files in place, the crash message, and the processor and priority settings.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/CrashHandler.h"
#include "platform/RuntimeDir.h"
#include "platform/SingleInstance.h"
#include "settings/ExtSettings.h"
#include "settings/Settings.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Child {
  pid_t pid = -1;
  std::string errPath;

  // Waits up to `limit` for the child to end; its exit code, or nullopt when it
  // is still running (or ended by a signal).
  std::optional<int> Wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return -WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }
  bool Alive() { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }
  void Kill() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  std::string Stderr() const {
    std::ifstream in(errPath);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  ~Child() { Kill(); }
};

struct Launch {
  std::vector<std::string> argv;
  fs::path cwd;
  bool windowSystem = true;    // offscreen Qt platform, so no X server is needed
  bool ownNamespace = false;   // a network namespace of its own: another host
  std::vector<std::string> env = {};  // NAME=value to set, or NAME alone to unset
};

// Starts a process as `l` says, with its stderr going to a file in its directory.
void Start(Child& c, const Launch& l) {
  c.errPath = (l.cwd / "stderr.txt").string();
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
        v.rfind("QT_QPA_PLATFORM=", 0) == 0 || v.rfind("PULSE_SERVER=", 0) == 0)
      continue;
    bool replaced = false;
    for (const std::string& set : l.env) replaced |= v.rfind(set.substr(0, set.find('=')) + "=", 0) == 0;
    if (!replaced) env.push_back(v);
  }
  for (const std::string& e : l.env)
    if (e.find('=') != std::string::npos) env.push_back(e);
  if (l.windowSystem) env.push_back("QT_QPA_PLATFORM=offscreen");
  env.push_back("PULSE_SERVER=unix:/nonexistent/fyx-test");  // no sound server: the device fails quietly
  c.pid = ::fork();
  if (c.pid == 0) {
    if (l.ownNamespace && ::unshare(CLONE_NEWNET) != 0) ::_exit(126);
    if (::chdir(l.cwd.c_str()) != 0) ::_exit(126);
    int fd = ::open(c.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    std::vector<char*> argv, envp;
    for (auto& a : l.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
}

// True once some process of this user and network namespace holds the guard, in
// the places of this environment.
bool GuardHeld() { return SingleInstanceHeld(DefaultRuntimeDirPlaces()); }

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return cond();
}

std::string Le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
  return s;
}

class FyxProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
    // A namespace of our own: no other copy on this machine shares our guard.
    if (::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "cannot make a network namespace";
    char tmpl[] = "/tmp/fyx-app-XXXXXX";
    root_ = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }
  fs::path Dir(const std::string& name) {
    fs::create_directories(root_ / name);
    return root_ / name;
  }
  fs::path root_;
};

}  // namespace

TEST_F(FyxProcess, SecondCopyOnOneHostEndsWithTheMessageAndReadsNoSettings) {
  Child first, second;
  Start(first, {{FYX_EXE}, Dir("first")});
  ASSERT_TRUE(WaitFor(GuardHeld, 10s)) << first.Stderr();

  const fs::path dir = Dir("second");
  std::ofstream(dir / kSettingsFileName) << std::string(52, '\0');
  int in = ::inotify_init1(IN_NONBLOCK);
  ASSERT_GE(::inotify_add_watch(in, dir.c_str(), IN_OPEN | IN_ACCESS), 0);

  Start(second, {{FYX_EXE}, dir, /*windowSystem=*/false});
  EXPECT_EQ(second.Wait(10s), 0);
  EXPECT_NE(second.Stderr().find("FYX.EXEは多重起動できません。"), std::string::npos) << second.Stderr();

  alignas(inotify_event) char buf[4096];
  std::string opened;
  for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      if (ev->len && std::string(ev->name) == kSettingsFileName) opened = ev->name;
      p += sizeof(inotify_event) + ev->len;
    }
  }
  ::close(in);
  EXPECT_EQ(opened, "") << "the second copy opened the settings file";
  EXPECT_TRUE(first.Alive()) << "the running copy must not be disturbed";
}

TEST_F(FyxProcess, CopyStartedAfterTheFirstEndedRunsNormally) {
  {
    Child first;
    Start(first, {{FYX_EXE}, Dir("first")});
    ASSERT_TRUE(WaitFor(GuardHeld, 10s)) << first.Stderr();
  }  // killed: the kernel releases the name
  EXPECT_FALSE(GuardHeld());
  Child next;
  Start(next, {{FYX_EXE}, Dir("next")});
  ASSERT_TRUE(WaitFor(GuardHeld, 10s)) << next.Stderr();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(next.Alive()) << next.Stderr();
}

TEST_F(FyxProcess, CopyOnAnotherHostIsNotBlocked) {
  Child here, there;
  Start(here, {{FYX_EXE}, Dir("here")});
  ASSERT_TRUE(WaitFor(GuardHeld, 10s)) << here.Stderr();
  Start(there, {{FYX_EXE}, Dir("there"), true, /*ownNamespace=*/true});
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(there.Alive()) << there.Stderr();
  EXPECT_EQ(there.Stderr().find("多重起動"), std::string::npos) << there.Stderr();
}

namespace {

// True once something in this network namespace listens on TCP `port`.
bool Listening(int port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  char local[32];
  std::snprintf(local, sizeof local, ":%04X 00000000:0000 0A", port);  // 0A: LISTEN
  while (std::getline(tcp, line))
    if (line.find(local) != std::string::npos) return true;
  return false;
}

// Watches `dir` for files that a process opened for reading and closed again.
class ReadWatch {
 public:
  explicit ReadWatch(const fs::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_NOWRITE);
  }
  ~ReadWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadWatch(const ReadWatch&) = delete;
  ReadWatch& operator=(const ReadWatch&) = delete;
  // True once `name` has been read to its close since the watch began.
  bool Read(const std::string& name) {
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; fd_ >= 0 && (n = ::read(fd_, buf, sizeof buf)) > 0;) {
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        if (ev->len && name == ev->name) seen_ = true;
        p += sizeof(inotify_event) + ev->len;
      }
    }
    return seen_;
  }

 private:
  int fd_;
  bool seen_ = false;
};

}  // namespace

// Asked to end by a signal (logout, Ctrl+C, the terminal closed), FYX ends promptly
// and normally, as when its window is closed: the address in the field is saved.
TEST_F(FyxProcess, EndSignalsCloseTheWindowAndSaveTheAddress) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const fs::path dir = Dir(std::string("signal-") + std::to_string(sig));
    const std::string address = Le32(0x0A010203);  // 10.1.2.3
    const std::string gain("\0\0\0\0\0\0\xf0\x3f", 8);  // 1.0
    std::ofstream(dir / "ip_ini.dat", std::ios::binary) << address << gain << Le32(0);
    ReadWatch watch(dir);
    Child fyx;
    Start(fyx, {{FYX_EXE}, dir});
    // The window is up once its link listens and it has read the address file (the
    // link starts listening before the window reads the file).
    ASSERT_TRUE(WaitFor([] { return Listening(9091); }, 10s)) << fyx.Stderr();
    ASSERT_TRUE(WaitFor([&] { return watch.Read("ip_ini.dat"); }, 10s)) << fyx.Stderr();
    fs::remove(dir / "ip_ini.dat");  // read when the window opened; saved again at the end
    ASSERT_EQ(::kill(fyx.pid, sig), 0);
    EXPECT_EQ(fyx.Wait(5s), std::optional<int>(0)) << fyx.Stderr();
    std::ifstream in(dir / "ip_ini.dat", std::ios::binary);
    const std::string saved(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(saved.substr(0, 4), address);
    ASSERT_TRUE(WaitFor([] { return !Listening(9091); }, 5s));
  }
}

// A FIFO in place of any of the files blocks nothing: at start-up (fyx_ini.dat and
// fyx_ext.ini, read while the guard is held and before any window) and in the window
// (ip_ini.dat, read on its thread once it is up). It is taken as missing, said on
// stderr, and left in place by the save at the end.
TEST_F(FyxProcess, FifoInPlaceOfAnyFileHangsNothing) {
  for (const char* name : {kSettingsFileName, kExtSettingsFileName, "ip_ini.dat"}) {
    SCOPED_TRACE(name);
    const fs::path dir = Dir(std::string("fifo-") + name);
    ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
    Child fyx;
    Start(fyx, {{FYX_EXE}, dir});
    const std::string said = std::string("fyx: ") + name + ": a FIFO, not a regular file; taken as missing";
    ASSERT_TRUE(WaitFor([] { return Listening(9091); }, 10s)) << "no window: " << fyx.Stderr();
    ASSERT_TRUE(WaitFor([&] { return fyx.Stderr().find(said) != std::string::npos; }, 10s)) << fyx.Stderr();
    ASSERT_EQ(::kill(fyx.pid, SIGTERM), 0);
    EXPECT_EQ(fyx.Wait(5s), std::optional<int>(0)) << "the window did not close: " << fyx.Stderr();
    EXPECT_TRUE(fs::is_fifo(dir / name));
    ASSERT_TRUE(WaitFor([] { return !Listening(9091); }, 5s));
  }
}

namespace {

constexpr uid_t kOtherUser = 65534;  // nobody

// The name the guard once was: an abstract socket, which any user can bind.
constexpr const char* kOldGuardName = "FYX.EXE is already exists.";

// A directory of the fixture's, owned by `owner`, with `mode`.
fs::path OwnedDir(const fs::path& path, uid_t owner, mode_t mode) {
  fs::create_directories(path);
  if (::chown(path.c_str(), owner, owner) != 0 || ::chmod(path.c_str(), mode) != 0) return {};
  return path;
}

}  // namespace

// Another user cannot keep this user's copy from starting: neither by holding the
// abstract socket name that the guard once was, nor by running a guard of its own
// in the same environment.
TEST_F(FyxProcess, AnotherUserCannotKeepThisCopyFromStarting) {
  ASSERT_EQ(::chmod(root_.c_str(), 0711), 0);  // the other user reaches its own directory below
  const fs::path otherTmp = OwnedDir(root_ / "other-tmp", 0, 01777);
  ASSERT_FALSE(otherTmp.empty());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  Child other;
  other.pid = ::fork();
  if (other.pid == 0) {
    if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(100);
    ::setenv("TMPDIR", otherTmp.c_str(), 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, kOldGuardName, std::strlen(kOldGuardName));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr),
                              socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::strlen(kOldGuardName))) == 0;
    const SingleInstance theirs;
    const char report[2] = {bound ? 'b' : '-', theirs.Acquired() ? 'g' : '-'};
    (void)!::write(ready[1], report, 2);
    ::pause();
    ::_exit(0);
  }
  char report[2] = {};
  ASSERT_EQ(::read(ready[0], report, 2), 2);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(std::string(report, 2), "bg") << "the other user holds the old name and a guard of its own";

  Child mine;
  Start(mine, {{FYX_EXE}, Dir("mine")});
  ASSERT_TRUE(WaitFor([] { return Listening(9091); }, 10s)) << "no window: " << mine.Stderr();
  EXPECT_TRUE(GuardHeld());
  EXPECT_EQ(mine.Stderr().find("多重起動"), std::string::npos) << mine.Stderr();
}

// Without a session directory of the user's own (XDG_RUNTIME_DIR left over from
// another user, as after su), copies of the user meet in the fallback directory:
// the second is refused as ever.
TEST_F(FyxProcess, GuardHoldsWithoutTheSessionDirectory) {
  const fs::path foreign = OwnedDir(root_ / "foreign-runtime", kOtherUser, 0700);
  const fs::path tmp = OwnedDir(root_ / "tmp", 0, 01777);
  ASSERT_FALSE(foreign.empty() || tmp.empty());
  const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + foreign.string(), "TMPDIR=" + tmp.string()};
  const RuntimeDirPlaces places{foreign, "/run/user/" + std::to_string(::geteuid()), tmp};
  Child first, second;
  Start(first, {{FYX_EXE}, Dir("first"), true, false, env});
  ASSERT_TRUE(WaitFor([&] { return SingleInstanceHeld(places); }, 10s)) << first.Stderr();
  Start(second, {{FYX_EXE}, Dir("second"), false, false, env});
  EXPECT_EQ(second.Wait(10s), 0);
  EXPECT_NE(second.Stderr().find("FYX.EXEは多重起動できません。"), std::string::npos) << second.Stderr();
  EXPECT_TRUE(first.Alive()) << first.Stderr();
}

// A fallback directory that another user made first costs the guard, never the
// start: FYX says so on stderr and runs.
TEST_F(FyxProcess, ASpoiledGuardPlaceStillLetsFyxStart) {
  const RuntimeDirPlaces system{"", "/run/user/" + std::to_string(::geteuid()), ""};
  std::string path;
  if (const int fd = OpenRuntimeDir(system, path); fd >= 0) {
    ::close(fd);
    GTEST_SKIP() << "the system's runtime directory " << path << " is usable, so the fallback is not reached";
  }
  const fs::path tmp = OwnedDir(root_ / "tmp", 0, 01777);
  ASSERT_FALSE(tmp.empty());
  ASSERT_FALSE(OwnedDir(tmp / ("fyx-" + std::to_string(::geteuid())), kOtherUser, 0700).empty());
  Child fyx;
  Start(fyx, {{FYX_EXE}, Dir("spoiled"), true, false, {"XDG_RUNTIME_DIR", "TMPDIR=" + tmp.string()}});
  ASSERT_TRUE(WaitFor([] { return Listening(9091); }, 10s)) << "no window: " << fyx.Stderr();
  EXPECT_NE(fyx.Stderr().find("starting without the single-instance guard"), std::string::npos) << fyx.Stderr();
}

namespace {

// nice value and allowed CPUs of every thread of `pid`.
struct ThreadState {
  int nice;
  std::string cpus;
};

std::vector<ThreadState> Threads(pid_t pid) {
  std::vector<ThreadState> out;
  for (auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 19; ++i) rest >> field;  // field 19 is the nice value
    ThreadState t{std::stoi(field), ""};
    std::ifstream status(task.path() / "status");
    while (std::getline(status, line))
      if (line.rfind("Cpus_allowed_list:", 0) == 0) t.cpus = line.substr(line.find_first_not_of(" \t", 18));
    out.push_back(t);
  }
  return out;
}

}  // namespace

TEST_F(FyxProcess, ProcessorAndPrioritySettingsReachEveryThread) {
  cpu_set_t mine;
  ::sched_getaffinity(0, sizeof mine, &mine);
  if (CPU_COUNT(&mine) < 2) GTEST_SKIP() << "needs at least two processors to see the pinning";
  int firstCpu = 0;
  while (!CPU_ISSET(firstCpu, &mine)) ++firstCpu;

  const fs::path dir = Dir("tuned");
  std::string image;
  for (uint32_t v : {6u, 16u, 9090u, 9091u, 8000u, 1u, 1u, 1u, 1u, 1u, 3u, 6u, 8u}) image += Le32(v);
  std::ofstream(dir / kSettingsFileName, std::ios::binary) << image;
  Child tuned;
  Start(tuned, {{FYX_EXE}, dir});
  ASSERT_TRUE(WaitFor(GuardHeld, 10s)) << tuned.Stderr();
  std::this_thread::sleep_for(500ms);  // let the window start its threads
  const auto threads = Threads(tuned.pid);
  ASSERT_FALSE(threads.empty());
  for (const ThreadState& t : threads) {
    EXPECT_EQ(t.nice, -10);
    EXPECT_EQ(t.cpus, std::to_string(firstCpu));
  }

  Child plain;
  ::kill(tuned.pid, SIGKILL);
  tuned.Wait(5s);
  Start(plain, {{FYX_EXE}, Dir("plain")});
  ASSERT_TRUE(WaitFor(GuardHeld, 10s)) << plain.Stderr();
  for (const ThreadState& t : Threads(plain.pid)) {
    EXPECT_EQ(t.nice, 0);
    EXPECT_NE(t.cpus, std::to_string(firstCpu));
  }
}

// A fault on a worker thread ends the whole process with the message on stderr and
// in the helper process.
TEST(CrashMessage, FaultOnAnyThreadEndsTheProcess) {
  struct Case {
    const char* mode;
    int exitCode;
  };
  const Case cases[] = {
      {"segv-thread", 128 + SIGSEGV},
      {"throw-thread", 128 + SIGABRT},
      {"abort-thread", 128 + SIGABRT},
      {"fpe-thread", 128 + SIGFPE},
  };
  char tmpl[] = "/tmp/fyx-crash-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Child probe;
    Start(probe, {{CRASH_PROBE_EXE, c.mode}, dir, false});
    EXPECT_EQ(probe.Wait(20s), c.exitCode);
    const std::string err = probe.Stderr();
    EXPECT_NE(err.find(kCrashMessage), std::string::npos) << err;
    EXPECT_NE(err.find("crash helper ran"), std::string::npos) << err;
  }
  fs::remove_all(dir);
}

// The crashed process has written the message to stderr; its helper only shows the box.
TEST(CrashMessage, HelperShowsTheBoxWithoutRepeatingTheMessage) {
  char tmpl[] = "/tmp/fyx-crash-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  Child helper;
  Start(helper, {{FYX_EXE, kCrashHelperArgument}, dir, /*windowSystem=*/true});
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(helper.Alive()) << "the box should wait for OK: " << helper.Stderr();
  EXPECT_EQ(helper.Stderr().find(kCrashMessage), std::string::npos) << helper.Stderr();
  helper.Kill();
  fs::remove_all(dir);
}

TEST(CrashMessage, HelperWithoutWindowSystemEndsAtOnce) {
  char tmpl[] = "/tmp/fyx-crash-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  Child helper;
  Start(helper, {{FYX_EXE, kCrashHelperArgument}, dir, false});
  EXPECT_EQ(helper.Wait(10s), 0);
  fs::remove_all(dir);
}
