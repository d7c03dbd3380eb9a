// Where an installed program finds its common key: in the installation it runs
// from, whatever prefix that was installed with; elsewhere, at the place configured
// when it was built.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "settings/InstallPaths.h"

namespace fs = std::filesystem;

namespace {

struct PathCase {
  const char* exe;
  const char* binDir;
  const char* sysconfDir;
  const char* expected;  // "" for "not in an installation"
};

TEST(InstalledCommonKeyFile, FollowsThePrefixTheProgramSitsIn) {
  const PathCase cases[] = {
      {"/usr/local/bin/fyx", "bin", "etc", "/usr/local/etc/fyx/common-key"},
      {"/opt/fyx/bin/fyx", "bin", "etc", "/opt/fyx/etc/fyx/common-key"},
      // With a relative configuration folder the prefix /usr gets no special case:
      // the file goes where the installation put it.
      {"/usr/bin/fyx", "bin", "etc", "/usr/etc/fyx/common-key"},
      {"/usr/bin/fyx", "bin", "/etc", "/etc/fyx/common-key"},
      {"/bin/fyx", "bin", "etc", "/etc/fyx/common-key"},
      {"/home/u/my apps/bin/fyx", "bin", "etc", "/home/u/my apps/etc/fyx/common-key"},
      {"/p/lib/fyx/bin/fyx", "lib/fyx/bin", "etc", "/p/etc/fyx/common-key"},
      {"/p/bin/fyx", "./bin/", "etc/", "/p/etc/fyx/common-key"},
      {"/p/bin/fyx", "bin", "etc/xdg", "/p/etc/xdg/fyx/common-key"},
      // A program replaced while it runs: /proc/self/exe names it "… (deleted)".
      {"/usr/local/bin/fyx (deleted)", "bin", "etc", "/usr/local/etc/fyx/common-key"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InstalledCommonKeyFile(c.exe, {c.binDir, c.sysconfDir}), c.expected)
        << c.exe << " with bin " << c.binDir << ", etc " << c.sysconfDir;
  }
}

TEST(InstalledCommonKeyFile, IsEmptyOutsideAnInstallation) {
  const PathCase cases[] = {
      {"/home/dev/fyx/build/release/fyx", "bin", "etc", ""},
      {"/usr/local/sbin/fyx", "bin", "etc", ""},  // a folder name ending in bin is not bin
      {"/x/robin/fyx", "bin", "etc", ""},
      {"/fyx", "bin", "etc", ""},
      {"/p/bin/fyx", "lib/fyx/bin", "etc", ""},  // only part of a longer binDir
      {"/p/fyx/bin/fyx", "lib/fyx/bin", "etc", ""},
      {"bin/fyx", "bin", "etc", ""},              // not an absolute path
      {"", "bin", "etc", ""},
      {"/usr/games/fyx", "/usr/games", "etc", ""},  // binDir absolute: no prefix to find
      {"/p/q/../bin/fyx", "bin", "etc", ""},
      {"/p/bin/fyx", "../bin", "etc", ""},
      {"/p/bin/fyx", "bin", "../etc", ""},
      {"/p/bin/fyx", "", "etc", ""},
      {"/p/bin/fyx", "bin", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InstalledCommonKeyFile(c.exe, {c.binDir, c.sysconfDir}), c.expected)
        << c.exe << " with bin " << c.binDir << ", etc " << c.sysconfDir;
  }
}

// A made-up installation tree holding copies of the probe program.
class ProgramCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fyx-install-paths-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }

  // A copy of the probe at `dir`/fyx (dir relative to the tree), its full path.
  fs::path CopyProbeTo(const fs::path& dir) {
    fs::create_directories(root_ / dir);
    const fs::path copy = root_ / dir / "fyx";
    fs::copy_file(INSTALL_PATHS_PROBE_EXE, copy);
    return copy;
  }

  // What `program` prints as its one line.
  static std::string Run(const fs::path& program) {
    std::string command(1, '\'');  // appended: GCC 12 warns falsely (-Wrestrict) on "'" + a temporary
    command += program.string();
    command += '\'';
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) return "(not started)";
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
    const int status = ::pclose(out);
    if (status != 0) return "(ended with status " + std::to_string(status) + ")";
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // Where the installation with prefix `prefix` keeps its common key.
  static std::string KeyOf(const fs::path& prefix) {
    const std::string_view sysconf = ConfiguredInstallLayout().sysconfDir;
    const fs::path dir = sysconf.front() == '/' ? fs::path(sysconf) : prefix / sysconf;
    return (dir / "fyx" / "common-key").lexically_normal().string();
  }

  fs::path root_;
};

TEST_F(ProgramCopy, InAPrefixReadsTheKeyOfThatPrefix) {
  const std::string_view bin = ConfiguredInstallLayout().binDir;
  ASSERT_NE(bin.front(), '/') << "configured with an absolute program folder";
  const fs::path first = root_ / "first prefix";
  const fs::path second = root_ / "second";
  const fs::path inFirst = CopyProbeTo(fs::path("first prefix") / bin);
  const fs::path inSecond = CopyProbeTo(fs::path("second") / bin);
  EXPECT_EQ(Run(inFirst), KeyOf(first));
  EXPECT_EQ(Run(inSecond), KeyOf(second));
  // Started through a symbolic link elsewhere, it is still the program of its prefix.
  fs::create_directories(root_ / "elsewhere" / bin);
  fs::create_symlink(inFirst, root_ / "elsewhere" / bin / "fyx");
  EXPECT_EQ(Run(root_ / "elsewhere" / bin / "fyx"), KeyOf(first));
}

TEST_F(ProgramCopy, OutsideAnInstallationReadsTheConfiguredKey) {
  EXPECT_EQ(Run(CopyProbeTo("build/release")), FYX_COMMON_KEY_FILE);
  EXPECT_EQ(Run(INSTALL_PATHS_PROBE_EXE), FYX_COMMON_KEY_FILE);
}

}  // namespace
