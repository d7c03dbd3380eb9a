// Prints the common-key file this program, where it lies, would read.

#include <cstdio>

#include "settings/InstallPaths.h"

int main() {
  std::printf("%s\n", CommonKeyFile().c_str());
  return 0;
}
