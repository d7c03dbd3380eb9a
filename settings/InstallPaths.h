#pragma once
// Where the files of the installation this program runs from are.
//
// An installation's prefix is chosen when it is installed (cmake --install --prefix),
// after the program was built, so the program finds its installation from the place
// of its own executable instead of from a path fixed at build time.

#include <string>
#include <string_view>

// The folders an installation was configured with, as CMake's GNUInstallDirs gives
// them: each relative to the installation's prefix, or absolute.
struct InstallLayout {
  std::string_view binDir;      // where the program goes, e.g. "bin"
  std::string_view sysconfDir;  // where its configuration goes, e.g. "etc" or "/etc"
};

// The layout this program was built with.
const InstallLayout& ConfiguredInstallLayout();

// The common-key file of the installation that holds the program `exe`, an absolute
// path as /proc/self/exe gives it. When `exe` sits directly in <prefix>/<binDir>, that
// is fyx/common-key in <prefix>/<sysconfDir>, or in sysconfDir itself when that is
// absolute. Empty when `exe` sits anywhere else (a build tree, say), or when the place
// of the prefix cannot be told: binDir absolute, or either path not a plain one
// (a ".." in it, `exe` relative).
std::string InstalledCommonKeyFile(std::string_view exe, const InstallLayout& layout);

// The common-key file this process reads: that of the installation it runs from
// (InstalledCommonKeyFile of its own executable and ConfiguredInstallLayout), else
// the file configured at build time, FYX_COMMON_KEY_FILE. Reads /proc/self/exe;
// does not look at whether the file is there.
std::string CommonKeyFile();
