#include "settings/InstallPaths.h"

#include <unistd.h>

#include <optional>
#include <vector>

namespace {

constexpr std::string_view kCommonKeyName = "fyx/common-key";

// The folder names of `path`, without empty and "." ones; nothing when one is "..",
// since the folder it stands for depends on symbolic links the text cannot show.
std::optional<std::vector<std::string_view>> Folders(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (name.empty() || name == ".") continue;
    if (name == "..") return std::nullopt;
    out.push_back(name);
  }
  return out;
}

// "/" followed by `names` joined with "/", then `name`.
std::string Join(const std::vector<std::string_view>& names, std::string_view name) {
  std::string out;
  for (std::string_view n : names) {
    out += '/';
    out += n;
  }
  out += '/';
  out += name;
  return out;
}

}  // namespace

const InstallLayout& ConfiguredInstallLayout() {
  static const InstallLayout layout{FYX_INSTALL_BINDIR, FYX_INSTALL_SYSCONFDIR};
  return layout;
}

std::string InstalledCommonKeyFile(std::string_view exe, const InstallLayout& layout) {
  if (exe.empty() || exe.front() != '/') return {};
  if (layout.binDir.empty() || layout.binDir.front() == '/') return {};
  auto dir = Folders(exe.substr(0, exe.rfind('/')));
  const auto bin = Folders(layout.binDir);
  const auto sysconf = Folders(layout.sysconfDir);
  if (!dir || !bin || !sysconf || bin->empty() || sysconf->empty()) return {};
  // The program's folder must end in the folders of binDir, name for name.
  if (dir->size() < bin->size()) return {};
  const std::size_t prefixLength = dir->size() - bin->size();
  for (std::size_t i = 0; i < bin->size(); ++i) {
    if ((*dir)[prefixLength + i] != (*bin)[i]) return {};
  }
  if (layout.sysconfDir.front() == '/') return Join(*sysconf, kCommonKeyName);
  dir->resize(prefixLength);
  dir->insert(dir->end(), sysconf->begin(), sysconf->end());
  return Join(*dir, kCommonKeyName);
}

std::string CommonKeyFile() {
  std::string exe(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
    if (n < 0) return FYX_COMMON_KEY_FILE;
    if (std::size_t(n) < exe.size()) {
      exe.resize(std::size_t(n));
      break;
    }
    if (exe.size() >= 65536) return FYX_COMMON_KEY_FILE;
    exe.resize(exe.size() * 2);  // the path may have been cut short: try a bigger buffer
  }
  std::string installed = InstalledCommonKeyFile(exe, ConfiguredInstallLayout());
  return installed.empty() ? std::string(FYX_COMMON_KEY_FILE) : installed;
}
