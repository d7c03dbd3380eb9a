/*
 * Puts X11 ahead of Wayland through QT_QPA_PLATFORM, which Qt reads as the QApplication is
 * constructed.
 */
#include "app/QtPlatform.h"

#include <cstdlib>
#include <cstring>

namespace {

bool Set(const char* value) { return value && *value; }

}  // namespace

const char* PreferredQtPlatform(const char* qpaPlatform, const char* display,
                                const char* waylandDisplay, const char* sessionType) {
  if (Set(qpaPlatform) || !Set(display)) return nullptr;
  const bool wayland =
      Set(waylandDisplay) || (sessionType && std::strcmp(sessionType, "wayland") == 0);
  return wayland ? "xcb;wayland" : nullptr;
}

void PreferX11OnWayland() {
  const char* platform =
      PreferredQtPlatform(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"),
                          std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"));
  // Overwriting loses no choice of the user's: a non-empty value has already made platform null,
  // so only an empty one is replaced.
  if (platform) setenv("QT_QPA_PLATFORM", platform, 1);
}
